/*
 * Maps a bus item to its sender, as a key that picks the transmit queue and as a name for log
 * lines.
 */
#include "bus/bus_item.h"

#include <cstdio>

namespace tavikcan::sim {

SenderKey SenderOf(const BusItem& item) {
    if (item.error_report) {
        // Kinds cast to 0 through 3, so -1 keeps error reports apart from every frame sender.
        return {-1, 0};
    }
    const FrameSource& source = item.source;
    return {static_cast<int>(source.kind),
            source.kind == FrameSource::Kind::kNode && source.node_key != 0 ? source.node_key
                                                                            : source.id};
}

std::string SenderName(const BusItem& item) {
    if (item.error_report) {
        return "error reports";
    }
    switch (item.source.kind) {
        case FrameSource::Kind::kClient:
            return "client " + std::to_string(item.source.id);
        case FrameSource::Kind::kNode: {
            // Room for "node " and the eight hex digits an unsigned may need, plus the terminator;
            // id 5 gives "node 05".
            char text[16];
            std::snprintf(text, sizeof text, "node %02X", static_cast<unsigned>(item.source.id));
            return text;
        }
        case FrameSource::Kind::kReplay:
            return "replayed frames";
        case FrameSource::Kind::kExternal:
            break;
    }
    return "injected frames";
}

}  // namespace tavikcan::sim
