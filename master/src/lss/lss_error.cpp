#include "tavikcan/master/lss_error.h"

#include <cstdio>

namespace Tavik::Metrology::Can::TavikCan::Master {

std::string LssErrorCodeText(std::uint8_t commandSpecifier, std::uint8_t errorCode,
                             std::uint8_t specificError) {
    if (errorCode == 0) {
        return "done";
    }
    if (errorCode == 0xFF) {
        char text[48];
        std::snprintf(text, sizeof text, "implementation-specific error (0x%02X)",
                      static_cast<unsigned>(specificError));
        return text;
    }
    switch (commandSpecifier) {
        case 0x11:
            if (errorCode == 1) {
                return "node id out of range";
            }
            break;
        case 0x13:
            if (errorCode == 1) {
                return "bit rate not supported";
            }
            break;
        case 0x17:
            if (errorCode == 1) {
                return "storing not supported";
            }
            if (errorCode == 2) {
                return "storage media access error";
            }
            break;
        default:
            break;
    }
    return "error " + std::to_string(errorCode);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
