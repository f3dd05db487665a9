/*
 * Prints the library's version and default driver name without loading a driver, and exits with 0
 * only if that name is TavikCANOpen.dll.
 */
#include <tavikcan/tavikcan.h>

#include <iostream>

int main() {
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface can;
    std::cout << "tavikcan " << TAVIKCAN_VERSION_STRING << " default driver " << can.DllName()
              << "\n";
    return can.DllName() == "TavikCANOpen.dll" ? 0 : 1;
}
