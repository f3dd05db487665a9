// Finding nodes that keep quiet (no heartbeat) by asking every id, many ids at once, the
// way python-canopen's network scanner does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

// Ids probed at once: the driver runs probes of different nodes side by side, so 127
// silent ids cost 4 SDO time-outs, not 127.
inline constexpr std::size_t kProbesAtOnce = 32;

// The ids that answered, in the order of `ids`. Each id gets the driver's probe
// (FindNode: an SDO read of 0x1000:00 and, where the bridge carries remote frames, a
// node-guarding request, which a stopped node answers too) and is given the driver's
// SDO time-out to answer (set it short before). Raises the library's error when the
// bridge goes away.
std::vector<std::uint8_t> ProbeNodes(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
    const std::vector<std::uint8_t>& ids);

}  // namespace tavikcan::tool
