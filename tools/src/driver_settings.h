// The open driver's settings as the driver sees them: the environment variables it
// reads (set from the common options, or by the user), with its defaults. The tool
// needs them to say what the driver does: which port and bus it connects to, how long
// and where it listens for beacons.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::tool {

// TAVIKCAN_BRIDGE_PORT and TAVIKCAN_BRIDGE_BUS when they hold a value the driver takes
// (it ignores an invalid one); none otherwise.
std::optional<std::uint16_t> BridgePortSetting();
std::optional<std::string> BridgeBusSetting();
// TAVIKCAN_DISCOVERY_PORT, else 42000; TAVIKCAN_DISCOVERY_MS, else 3100 ms.
std::uint16_t DiscoveryPortSetting();
std::chrono::milliseconds DiscoveryWindowSetting();

}  // namespace tavikcan::tool
