#include "network/key_suggestion.h"

#include <algorithm>

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

// Keys are short; anything longer is no typo of one and is not compared (the distance
// costs the product of both lengths).
constexpr std::size_t kLongestCompared = 64;

// Optimal string alignment distance, case-insensitive.
std::size_t Distance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string NearestKey(std::string_view key, const std::vector<std::string_view>& candidates) {
    if (key.empty() || key.size() > kLongestCompared) {
        return {};
    }
    std::string_view best;
    std::size_t bestDistance = 3;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = Distance(key, candidate);
        if (distance < bestDistance && distance * 2 < key.size()) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return std::string(best);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
