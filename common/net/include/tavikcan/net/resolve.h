#pragma once

// Host names as users give them for a bridge: resolved once, to one IPv4 address.

#include <optional>
#include <string>

#include "tavikcan/net/address.h"

namespace tavikcan::net {

// The IPv4 address of `host`: a dotted quad as it stands, else the first IPv4 address
// the system's resolver gives for the name (hosts file, DNS). None when there is none,
// with the resolver's reason in `error`.
std::optional<Ipv4> ResolveIpv4(const std::string& host, std::string& error);

}  // namespace tavikcan::net
