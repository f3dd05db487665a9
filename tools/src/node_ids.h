// Sets of node ids as users type them for `nodes --probe`: "all", a range "1-127",
// a list "5,6,10-20", or one id.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tavikcan::tool {

struct NodeIdSelection {
    std::set<std::uint8_t> ids;    // every id selected, 1..127
    std::set<std::uint8_t> named;  // those given on their own (not through a range or all)
};

// Adds the ids of `text` to `selection`; UsageError naming the bad part otherwise.
void AddNodeIds(const std::string& text, NodeIdSelection& selection);

}  // namespace tavikcan::tool
