/*
 * Gives channels numbers from 1 and turns such numbers back into interface names. NumberOf records
 * its choices in numbers_ and taken_, so a channel keeps its number and no two share one; who gets
 * a contested number depends on the order of first calls.
 */
#include "tavikcan/trace/channel_numbering.h"

#include <limits>

#include "text.h"

namespace tavikcan::trace {

std::uint32_t ChannelNumberText(const std::string& channel) {
    const auto number = detail::ParseNumber(channel, 10, 10);
    // Ten digits reach beyond 32 bits, hence the upper limit; 0 is the answer for "no number".
    if (!number || *number == 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    return static_cast<std::uint32_t>(*number);
}

std::uint32_t ChannelNumbering::NumberOf(const std::string& channel) {
    if (auto known = numbers_.find(channel); known != numbers_.end()) {
        return known->second;
    }
    std::uint32_t wanted = ChannelNumberText(channel);
    if (wanted == 0) {
        // "can0" -> 1: the number at the end of the name, counted from 0.
        std::size_t digits = channel.size();
        while (digits > 0 && channel[digits - 1] >= '0' && channel[digits - 1] <= '9') {
            --digits;
        }
        // Needs both a name and digits after it. Nine digits at most, so adding 1 cannot overflow.
        if (digits > 0 && digits < channel.size()) {
            const auto suffix =
                detail::ParseNumber(std::string_view(channel).substr(digits), 10, 9);
            if (suffix) {
                wanted = static_cast<std::uint32_t>(*suffix) + 1;
            }
        }
    }
    // The lowest free number: after can0 has taken 1, vcan0 also wants 1 and gets 2.
    if (wanted == 0 || taken_.count(wanted) != 0) {
        wanted = 1;
        while (taken_.count(wanted) != 0) {
            ++wanted;
        }
    }
    taken_.insert(wanted);
    numbers_[channel] = wanted;
    return wanted;
}

std::string InterfaceName(const std::string& channel) {
    if (channel.empty()) {
        return "can0";
    }
    if (const std::uint32_t number = ChannelNumberText(channel); number != 0) {
        return "can" + std::to_string(number - 1);
    }
    return channel;
}

}  // namespace tavikcan::trace
