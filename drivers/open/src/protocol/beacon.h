// Parser of the socketcand discovery beacon. A beacon comes from the network, so it
// is parsed strictly: bounded size, the fixed element structure, a numeric IPv4 URL
// with a numeric port, a valid bus name. Anything else is not a beacon.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavikcan::open_driver::protocol {

struct Beacon {
    std::uint32_t address = 0;  // where the bridge listens (the URL's host), host order
    std::uint16_t port = 0;
    std::string bus;
    std::string name;  // the `name` attribute (the bridge's host name), as sent; may be empty
    std::optional<std::array<std::uint8_t, 6>> mac;  // our `mac` attribute, when present
};

inline constexpr std::size_t kMaxBeaconSize = 1400;
// Longest attribute value taken (the `name` one included).
inline constexpr std::size_t kMaxBeaconAttribute = 128;

std::optional<Beacon> ParseBeacon(std::string_view text);

}  // namespace tavikcan::open_driver::protocol
