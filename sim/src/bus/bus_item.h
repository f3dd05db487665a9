#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

// Who put a frame on the bus; a sender never receives its own frame.
struct FrameSource {
    // kExternal: InjectFrame's outside world; kReplay: a trace played into the bus.
    enum class Kind { kExternal, kClient, kNode, kReplay };
    Kind kind = Kind::kExternal;
    std::uint64_t id = 0;  // client id or node id
    // kNode: the node's bus key (NodeCore::BusKey), which tells its frames and its
    // transmit queue from every other node's whatever its node id (LSS changes that, and
    // unconfigured nodes share one); 0: `id` does.
    std::uint64_t node_key = 0;
};

// One thing travelling on the bus: a frame or an error report.
struct BusItem {
    CanFrame frame;
    FrameSource source;
    bool error_report = false;
    std::uint32_t error_class = 0;
};

// Whose transmit queue an item waits in: each client connection, each node and the outside
// world of InjectFrame and a replayed trace have one each, and the bridge's error reports
// share one of their own.
using SenderKey = std::pair<int, std::uint64_t>;
SenderKey SenderOf(const BusItem& item);

// "client 3", "node 05", "injected frames", "error reports": the sender in log lines.
std::string SenderName(const BusItem& item);

}  // namespace tavikcan::sim
