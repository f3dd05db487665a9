// A UDP port on loopback that nothing uses right now, for the demo's discovery beacons.
#pragma once

#include <cstdint>

namespace tavikcan::tool {

// 0 when none could be found.
std::uint16_t FreeUdpPort();

}  // namespace tavikcan::tool
