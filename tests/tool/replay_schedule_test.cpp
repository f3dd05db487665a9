// When `tavikcan replay` sends each frame, as canplayer's options say: the file's gaps on
// a grid from the first frame, -t and -g, -s, -l and -n.
#include <gtest/gtest.h>

#include "replay_schedule.h"

namespace tavikcan::tool {
namespace {

using std::chrono::microseconds;

struct Played {
    std::size_t index;
    std::uint64_t pass;
    std::int64_t due;  // microseconds

    friend bool operator==(const Played&, const Played&) = default;
};

std::vector<Played> Play(std::vector<std::int64_t> times, ReplaySettings settings,
                         std::size_t most = 100) {
    ReplaySchedule schedule(std::move(times), settings);
    std::vector<Played> played;
    while (auto step = schedule.Next()) {
        played.push_back({step->index, step->pass, step->due.count()});
        if (played.size() == most) {
            break;
        }
    }
    return played;
}

std::ostream& operator<<(std::ostream& out, const Played& p) {
    return out << "{" << p.index << ", pass " << p.pass << ", " << p.due << " us}";
}

TEST(ReplaySchedule, TheFilesGapsFromTheFirstFrame) {
    // A time out of order goes with the frame before it, and the gap after it counts from
    // the later time.
    const auto played = Play({1000, 1100, 1300, 1300, 1250, 5001300}, {});
    EXPECT_EQ(played,
              (std::vector<Played>{
                  {0, 0, 0}, {1, 0, 100}, {2, 0, 300}, {3, 0, 300}, {4, 0, 300}, {5, 0, 5000300}}));
    EXPECT_EQ(ReplaySchedule({1000, 1100, 5001300}, {}).PassLength(), microseconds(5000300));
    EXPECT_TRUE(Play({}, {}).empty());
}

TEST(ReplaySchedule, CanplayersOptions) {
    struct Case {
        const char* what;
        ReplaySettings settings;
        std::vector<Played> played;
    };
    ReplaySettings ignore;  // -t -g 5
    ignore.ignoreTimes = true;
    ignore.gap = microseconds(5000);
    ignore.passes = 2;
    ReplaySettings skip;  // -s 1
    skip.skipGapsOver = microseconds(1000000);
    ReplaySettings loops;  // -l 2
    loops.passes = 2;
    ReplaySettings count;  // -l i -n 7
    count.passes = std::nullopt;
    count.maxFrames = 7;
    const Case cases[] = {
        {"-t -g 5 -l 2",
         ignore,
         {{0, 0, 0}, {1, 0, 5000}, {2, 0, 10000}, {0, 1, 15000}, {1, 1, 20000}, {2, 1, 25000}}},
        {"-s 1", skip, {{0, 0, 0}, {1, 0, 500000}, {2, 0, 500000}}},
        // The next pass starts right after the last frame.
        {"-l 2",
         loops,
         {{0, 0, 0},
          {1, 0, 500000},
          {2, 0, 3600500000},
          {0, 1, 3600500000},
          {1, 1, 3601000000},
          {2, 1, 7201000000}}},
        {"-l i -n 7",
         count,
         {{0, 0, 0},
          {1, 0, 500000},
          {2, 0, 3600500000},
          {0, 1, 3600500000},
          {1, 1, 3601000000},
          {2, 1, 7201000000},
          {0, 2, 7201000000}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Play({0, 500000, 3600500000}, c.settings), c.played) << c.what;
    }
    ReplaySettings forever;
    forever.passes = std::nullopt;
    EXPECT_EQ(Play({0, 10}, forever, 1000).size(), 1000u) << "-l i goes on";
}

}  // namespace
}  // namespace tavikcan::tool
