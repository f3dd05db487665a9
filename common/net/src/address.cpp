/*
 * Turns dotted-quad text into four address bytes and back, in the order written, so no byte
 * swapping takes place.
 */
#include "tavikcan/net/address.h"

#include <charconv>

namespace tavikcan::net {

std::optional<Ipv4> ParseIpv4(std::string_view text) {
    Ipv4 result{};
    std::size_t position = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') {
                return std::nullopt;
            }
            ++position;
        }
        std::size_t start = position;
        // The scan stops after a fourth digit, so 1234 is refused by its length and from_chars
        // sees at most 999. Leading zeros stay decimal: 010 gives 10.
        while (position < text.size() && position - start < 4 && text[position] >= '0' &&
               text[position] <= '9') {
            ++position;
        }
        std::size_t digits = position - start;
        if (digits == 0 || digits > 3) {
            return std::nullopt;
        }
        unsigned value = 0;
        std::from_chars(text.data() + start, text.data() + position, value);
        if (value > 255) {
            return std::nullopt;
        }
        result[part] = static_cast<std::uint8_t>(value);
    }
    // Refuses anything after the fourth number, as in 1.2.3.4.5 or a trailing space.
    if (position != text.size()) {
        return std::nullopt;
    }
    return result;
}

std::string FormatIpv4(const Ipv4& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::string FormatEndpoint(const Ipv4& address, std::uint16_t port) {
    return FormatIpv4(address) + ":" + std::to_string(port);
}

}  // namespace tavikcan::net
