/*
 * Probes node ids side by side and gathers the ones found once every probe has ended.
 */
#include "node_probe.h"

#include "parallel_work.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

std::vector<std::uint8_t> ProbeNodes(TavikCanInterface& can, const std::vector<std::uint8_t>& ids) {
    // One element per id, each written by one worker only.
    std::vector<char> answered(ids.size(), 0);
    // The elements are char, not bool: a vector of bool packs bits together, so workers writing
    // neighbouring elements would race.
    RunInParallel(ids.size(), kProbesAtOnce, [&](std::size_t i) {
        answered[i] = can.FindNode(ids[i]) == TAVIKCAN_FIND_NODE_FOUND;
    });
    std::vector<std::uint8_t> found;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (answered[i])
            found.push_back(ids[i]);
    }
    return found;
}

}  // namespace tavikcan::tool
