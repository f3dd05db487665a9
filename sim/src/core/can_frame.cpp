/*
 * Formats a CAN frame as one line of text for logs and error messages. A standard data frame with
 * id 0x123 and bytes 0A FF becomes 123 [2] 0A FF.
 */
#include "tavikcan/sim/can_frame.h"

#include <cstdio>

namespace tavikcan::sim {

std::string ToString(const CanFrame& frame) {
    char text[64];
    int length =
        frame.extended
            ? std::snprintf(text, sizeof text, "%08X [%u]", static_cast<unsigned>(frame.id),
                            static_cast<unsigned>(frame.dlc))
            : std::snprintf(text, sizeof text, "%03X [%u]", static_cast<unsigned>(frame.id),
                            static_cast<unsigned>(frame.dlc));
    std::string result(text, static_cast<std::size_t>(length));
    if (frame.remote) {
        return result + " RTR";
    }
    // InjectFrame formats frames it refuses, so the length may exceed the 8 data bytes.
    for (std::uint8_t i = 0; i < frame.dlc && i < 8; ++i) {
        std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(frame.data[i]));
        result += text;
    }
    return result;
}

}  // namespace tavikcan::sim
