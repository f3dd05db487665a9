/*
 * Turns the text of a node id list into two sets held by the caller: every id it covers, and those
 * written singly. The text is cut at commas, each item is parsed as an id or a range, and the
 * results are added to what the sets already hold.
 */
#include "node_ids.h"

#include "arguments.h"

namespace tavikcan::tool {

void AddNodeIds(const std::string& text, NodeIdSelection& selection) {
    if (text == "all") {
        for (int id = 1; id <= 127; ++id)
            selection.ids.insert(static_cast<std::uint8_t>(id));
        return;
    }
    if (text.empty()) {
        throw UsageError("empty node id list (ids 1..127, ranges like 10-20, or all)");
    }
    std::size_t start = 0;
    // Looping while start still equals the size makes a trailing comma an error: for "5," start
    // reaches 2, and one more pass finds an empty item.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        if (item.empty()) {
            throw UsageError("empty item in the node id list '" + text + "'");
        }
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            const std::uint8_t id = ParseNodeId(item);
            selection.ids.insert(id);
            selection.named.insert(id);
        } else {
            const std::uint8_t first = ParseNodeId(item.substr(0, dash));
            const std::uint8_t last = ParseNodeId(item.substr(dash + 1));
            if (first > last) {
                throw UsageError("node id range '" + item + "' runs backwards (write " +
                                 std::to_string(last) + "-" + std::to_string(first) + ")");
            }
            // An int counter cannot wrap at 255 as a std::uint8_t would.
            for (int id = first; id <= last; ++id)
                selection.ids.insert(static_cast<std::uint8_t>(id));
        }
        start = comma + 1;
    }
}

}  // namespace tavikcan::tool
