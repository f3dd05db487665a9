// The known key a mistyped one most likely meant, for "unknown key (did you mean ...)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master::network {

// The candidate nearest to `key` by edit distance (letters inserted, removed, replaced or
// two neighbours swapped), if it is close enough to be a typo: at most 2 edits, and fewer
// than half the key's letters. Empty when none is.
std::string NearestKey(std::string_view key, const std::vector<std::string_view>& candidates);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
