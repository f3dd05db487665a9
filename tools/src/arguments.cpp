/*
 * Gives node id 0 only for "all" where broadcast is allowed; a typed "0" is out of range.
 */
#include "arguments.h"

namespace tavikcan::tool {

std::uint8_t ParseNodeId(const std::string& text, bool allowBroadcast) {
    if (allowBroadcast && text == "all") {
        return 0;
    }
    return static_cast<std::uint8_t>(
        ParseInteger(text, 1, 127, allowBroadcast ? "node id (1..127 or all)" : "node id"));
}

}  // namespace tavikcan::tool
