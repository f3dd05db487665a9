// The MAC address that the system's neighbour (ARP) cache holds for an IPv4 address.
// Only the cache is read: nothing is sent on the network. Loopback addresses have none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tavikcan::open_driver::net {

std::optional<std::array<std::uint8_t, 6>> LookUpMacAddress(std::uint32_t address);

}  // namespace tavikcan::open_driver::net
