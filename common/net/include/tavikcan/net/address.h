#pragma once

// IPv4 addresses as the socket layer takes them: four bytes in network order, so that
// 127.0.0.1 reads as {127, 0, 0, 1}.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavikcan::net {

using Ipv4 = std::array<std::uint8_t, 4>;

// Strict dotted-quad parser: four decimal numbers 0..255, nothing else.
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string FormatIpv4(const Ipv4& address);
// "a.b.c.d:port".
std::string FormatEndpoint(const Ipv4& address, std::uint16_t port);

inline bool IsLoopback(const Ipv4& address) {
    return address[0] == 127;
}

// Conversions from and to one number in host byte order (0x7F000001 is 127.0.0.1).
constexpr Ipv4 Ipv4FromHostOrder(std::uint32_t address) {
    return Ipv4{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}
constexpr std::uint32_t HostOrder(const Ipv4& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

}  // namespace tavikcan::net
