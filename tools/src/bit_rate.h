// The bit rates behind the bridge's baud rate index (CAN_GetBridgeConfiguration): the
// CiA bit-timing table, 0 = 1000 kbit/s ... 8 = 10 kbit/s, 5 reserved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::tool {

// kbit/s of an index; none for the reserved index 5, automatic detection (9) and
// anything else.
std::optional<int> BitRateKbit(std::int32_t index);
// "500 kbit/s", "reserved", "automatic bit rate detection" or "unknown".
std::string BitRateText(std::int32_t index);

}  // namespace tavikcan::tool
