// The smallest host: loads a driver library and prints what it is, without a bridge.
// Load() takes the open driver by its default name, which the library finds beside the
// program or beside libtavikcan; Load(path) loads exactly that file.
//
//   tavikcan-hello [DRIVER]
//
// Exit code 0 when the driver loaded, 1 with the reason on stderr otherwise.
#include <iostream>

#include "tavikcan/tavikcan.h"

using Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface;

int main(int argc, char** argv) {
    TavikCanInterface can;
    try {
        if (argc > 1) {
            can.Load(argv[1]);
        } else {
            can.Load();
        }
        const auto version = can.DllVersion();
        std::cout << "Loaded " << can.DllName() << "\n  file:    " << version->FileName()
                  << "\n  version: " << version->FileVersion() << "\n";
        can.Dispose();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-hello: " << e.what() << "\n";
        return 1;
    }
}
