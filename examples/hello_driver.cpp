// The smallest host: loads a driver library and prints what it is.
//   tavikcan-hello [DRIVER]     (default: the fake driver beside this program)
#include <iostream>

#include "tavikcan/tavikcan.h"

using Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface;

int main(int argc, char** argv) {
    TavikCanInterface can;
    const std::string driver = argc > 1 ? argv[1] : "FakeCanDriver.dll";
    try {
        can.Load(driver);
        const auto version = can.DllVersion();
        std::cout << "Loaded " << driver << "\n  file:    " << version->FileName()
                  << "\n  version: " << version->FileVersion() << "\n";
        can.Dispose();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-hello: " << e.what() << "\n";
        return 1;
    }
}
