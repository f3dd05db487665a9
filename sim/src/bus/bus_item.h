#pragma once

#include <cstdint>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

// Who put a frame on the bus; a sender never receives its own frame.
struct FrameSource {
    enum class Kind { kExternal, kClient, kNode };
    Kind kind = Kind::kExternal;
    std::uint64_t id = 0;  // client id or node id
};

// One thing travelling on the bus: a frame or an error report.
struct BusItem {
    CanFrame frame;
    FrameSource source;
    bool error_report = false;
    std::uint32_t error_class = 0;
};

}  // namespace tavikcan::sim
