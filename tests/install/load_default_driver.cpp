// A host of the installed library, built outside the installed tree (by pkg-config's
// flags or by find_package): loads the driver under its default name and prints where
// it came from and its version.
#include <tavikcan/tavikcan.h>

#include <exception>
#include <iostream>

int main() {
    using Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface;
    try {
        TavikCanInterface can;
        can.Load();
        auto version = can.DllVersion();
        if (!version) {
            std::cerr << "loaded " << can.DllName() << " but it has no version record\n";
            return 1;
        }
        std::cout << "tavikcan " << TAVIKCAN_VERSION_STRING << "\n"
                  << "driver " << version->FileName() << "\n"
                  << "driver version " << version->FileVersion() << "\n";
        can.Dispose();
        return version->FileVersion().empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
