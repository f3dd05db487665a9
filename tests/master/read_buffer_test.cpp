// The host's buffer of an SDO read, attempt by attempt: what a generous --max-size costs,
// and the attempts a driver that tells no sizes makes before an entry fits or the limit
// is reached.
#include <gtest/gtest.h>

#include <vector>

#include "sdo/read_buffer.h"

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

// The buffers of every attempt for an entry of `size` bytes, the node announcing it or
// not.
std::vector<std::int32_t> Attempts(std::int32_t limit, std::uint64_t size, bool announced) {
    std::vector<std::int32_t> buffers{FirstReadBuffer(limit)};
    while (static_cast<std::uint64_t>(buffers.back()) < size) {
        const auto next = NextReadBuffer(buffers.back(), limit, announced ? size : 0);
        if (!next)
            break;
        EXPECT_GT(*next, buffers.back()) << "each attempt takes more";
        buffers.push_back(*next);
    }
    return buffers;
}

TEST(ReadBuffer, GrowsToTheAnnouncedSizeOrInStepsUpToTheLimit) {
    constexpr std::int32_t kGiB = 1 << 30;
    struct Case {
        const char* name;
        std::int32_t limit;
        std::uint64_t size;
        bool announced;
        std::vector<std::int32_t> buffers;
    };
    const Case cases[] = {
        {"20 bytes, 1 GiB limit", kGiB, 20, true, {kFirstReadBuffer}},
        {"a limit below the first buffer", 100, 20, true, {100}},
        {"announced", kGiB, 40000, true, {kFirstReadBuffer, 40000}},
        {"announced, more than the limit", 30000, 40000, true, {kFirstReadBuffer}},
        {"not announced", kGiB, 40000, false, {kFirstReadBuffer, 16 * kFirstReadBuffer}},
        {"not announced, up to the limit",
         300000,
         1000000,
         false,
         {kFirstReadBuffer, 16 * kFirstReadBuffer, 300000}},
        {"not announced, over a GiB",
         kGiB,
         2u << 30,
         false,
         {kFirstReadBuffer, 1 << 18, 1 << 22, 1 << 26, kGiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Attempts(c.limit, c.size, c.announced), c.buffers);
    }
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
