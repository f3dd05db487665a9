// Listens for bridge beacons during the discovery window, on the caller's thread.
#pragma once

#include <optional>
#include <vector>

#include "protocol/beacon.h"
#include "settings.h"

namespace tavikcan::open_driver {

// Each bridge once (by the address in its URL), in the order first heard; nullopt when
// the beacon port cannot be listened on.
std::optional<std::vector<protocol::Beacon>> ListenForBeacons(const DiscoverySettings& settings);

}  // namespace tavikcan::open_driver
