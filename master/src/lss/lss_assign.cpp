// The assignment loop: fastscan, node id, store, waiting state, until no unconfigured
// node is left.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "tavikcan/master/lss_master.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// The lowest id from `from` up that is not taken; none past 127.
std::optional<std::uint8_t> NextFreeId(unsigned from, const std::bitset<128>& taken) {
    for (unsigned id = std::max(from, 1u); id <= 127; ++id) {
        if (!taken.test(id)) {
            return static_cast<std::uint8_t>(id);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<AssignedNode> LssMaster::AssignAll(const AssignOptions& options,
                                               const AssignProgress& progress) {
    if (options.firstNodeId < 1 || options.firstNodeId > 127) {
        throw std::invalid_argument("the first node id to assign is 1..127");
    }
    std::bitset<128> taken = options.taken;
    std::vector<AssignedNode> assigned;
    unsigned from = options.firstNodeId;
    while (auto identity = Fastscan(options.scan)) {
        // The scan left the node in configuration state: every way out of this loop
        // sends it back to waiting.
        const auto again =
            std::find_if(assigned.begin(), assigned.end(),
                         [&](const AssignedNode& n) { return n.identity == *identity; });
        if (again != assigned.end()) {
            SwitchGlobal(Mode::kWaiting);
            throw LssError(LssError::Kind::kScanFailed,
                           "the node with " + identity->Text() +
                               " was found again after it was given node id " +
                               std::to_string(again->nodeId) +
                               ": it did not take the id when switched to waiting state");
        }
        const auto nodeId = NextFreeId(from, taken);
        if (!nodeId) {
            SwitchGlobal(Mode::kWaiting);
            throw LssError(
                LssError::Kind::kNoFreeNodeId,
                "the node with " + identity->Text() + " was found, but no node id from " +
                    std::to_string(options.firstNodeId) + " to 127 is free; it stays unconfigured");
        }
        AssignedNode node{*identity, *nodeId, false};
        try {
            ConfigureNodeId(*nodeId);
        } catch (...) {
            SwitchGlobal(Mode::kWaiting);
            throw;
        }
        std::exception_ptr storeFailure;
        if (options.store) {
            try {
                StoreConfiguration();
                node.stored = true;
            } catch (const LssError&) {
                storeFailure = std::current_exception();
            }
        }
        SwitchGlobal(Mode::kWaiting);
        taken.set(*nodeId);
        from = *nodeId + 1u;
        assigned.push_back(node);
        if (progress) {
            progress(node);
        }
        if (storeFailure) {
            std::rethrow_exception(storeFailure);
        }
    }
    return assigned;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
