// How large the host's buffer of an SDO read is, attempt by attempt: modest at first, so
// that a generous limit (--max-size 1 GiB) costs nothing for a small entry, then the size
// the node announced, or, where nothing tells it, a few steps up to the limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Tavik::Metrology::Can::TavikCan::Master {

// The buffer of the first attempt when the limit allows more: entries up to this size
// take one transfer.
inline constexpr std::int32_t kFirstReadBuffer = 16 * 1024;
// Each attempt after an overrun whose size is not known takes this many times more.
inline constexpr std::int32_t kReadBufferGrowth = 16;

inline std::int32_t FirstReadBuffer(std::int32_t limit) {
    return std::min(limit, kFirstReadBuffer);
}

// After an attempt into `buffer` bytes overran: the buffer of the next attempt, or
// nullopt when there is none to make (the buffer is at `limit` already, or the node
// announced more than `limit`). `announced` is the size the node announced for the
// entry, 0 when it told none.
inline std::optional<std::int32_t> NextReadBuffer(std::int32_t buffer, std::int32_t limit,
                                                  std::uint64_t announced) {
    if (buffer >= limit || announced > static_cast<std::uint64_t>(limit)) {
        return std::nullopt;
    }
    if (announced > static_cast<std::uint64_t>(buffer)) {
        return static_cast<std::int32_t>(announced);
    }
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{buffer} * kReadBufferGrowth, limit));
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
