/*
 * Turns a baud rate index into kbit/s or display text; the text function asks the numeric one
 * first, so only an index without a rate reaches its fixed words.
 */
#include "bit_rate.h"

#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

std::optional<int> BitRateKbit(std::int32_t index) {
    switch (index) {
        case TAVIKCAN_BAUD_1000K:
            return 1000;
        case TAVIKCAN_BAUD_800K:
            return 800;
        case TAVIKCAN_BAUD_500K:
            return 500;
        case TAVIKCAN_BAUD_250K:
            return 250;
        case TAVIKCAN_BAUD_125K:
            return 125;
        case TAVIKCAN_BAUD_50K:
            return 50;
        case TAVIKCAN_BAUD_20K:
            return 20;
        case TAVIKCAN_BAUD_10K:
            return 10;
        default:
            return std::nullopt;
    }
}

std::string BitRateText(std::int32_t index) {
    if (const auto kbit = BitRateKbit(index)) {
        return std::to_string(*kbit) + " kbit/s";
    }
    // BitRateKbit returns none for 5 just as for an unknown index; only the checks from here on
    // tell these cases apart.
    if (index == 5) {
        return "reserved";
    }
    // The open driver's extra index: the bridge finds the bus's bit rate itself.
    if (index == TAVIKCAN_BAUD_AUTO) {
        return "automatic bit rate detection";
    }
    return "unknown";
}

}  // namespace tavikcan::tool
