// The progress bar's text and the decision to draw it: pure functions of the figures, so
// no terminal and no transfer are needed.
#include <gtest/gtest.h>

#include "progress_text.h"

namespace tavikcan::tool::test {
namespace {

using std::chrono::milliseconds;

TEST(ProgressText, ByteCountsUseBinaryUnitsWithOneDecimal) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048524, "1023.9 KiB"},
        {1048575, "1.0 MiB"},  // would round to 1024.0 KiB
        {16 * 1024 * 1024, "16.0 MiB"},
        {3ull << 30, "3.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(ByteCountText(bytes), text) << bytes;
    }
}

TEST(ProgressText, LinesShowBarBytesRateAndTimeLeft) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        milliseconds elapsed;
        bool finished;
        const char* line;
    };
    const Case cases[] = {
        {0, 2048, milliseconds(1000), false,
         "[................]   0%  0 B / 2.0 KiB  0 B/s  -:-- left"},
        {1024, 2048, milliseconds(2000), false,
         "[########........]  50%  1.0 KiB / 2.0 KiB  512 B/s  0:02 left"},
        // Rounded down: 99.9% is no full bar; the time left is rounded up.
        {2047, 2048, milliseconds(1000), false,
         "[###############.]  99%  2.0 KiB / 2.0 KiB  2.0 KiB/s  0:01 left"},
        {2048, 2048, milliseconds(1000), false,
         "[################] 100%  2.0 KiB / 2.0 KiB  2.0 KiB/s  0:00 left"},
        // A block read counts whole segments: never past the total.
        {2054, 2048, milliseconds(1000), false,
         "[################] 100%  2.0 KiB / 2.0 KiB  2.0 KiB/s  0:00 left"},
        {1 << 20, 16 << 20, milliseconds(10000), false,
         "[#...............]   6%  1.0 MiB / 16.0 MiB  102.4 KiB/s  2:31 left"},
        {1000, 100000000, milliseconds(1000), false,
         "[................]   0%  1000 B / 95.4 MiB  1000 B/s  27:46:39 left"},
        {4096, 4096, milliseconds(12500), true,
         "[################] 100%  4.0 KiB / 4.0 KiB  327 B/s  in 0:12"},
        // The node did not indicate the size: no bar, no time left.
        {3000, 0, milliseconds(1500), false, "2.9 KiB  2.0 KiB/s"},
        {3000, 0, milliseconds(1500), true, "2.9 KiB  2.0 KiB/s  in 0:01"},
        // No time passed: no rate.
        {10, 100, milliseconds(0), false,
         "[#...............]  10%  10 B / 100 B  - B/s  -:-- left"},
    };
    for (const Case& c : cases) {
        const std::string line = ProgressLine(c.done, c.total, c.elapsed, c.finished);
        EXPECT_EQ(line, c.line) << c.done << "/" << c.total;
        EXPECT_LE(line.size(), 79u);
    }
    // The widest figures still fit a line of an 80-column terminal.
    EXPECT_LE(ProgressLine(1073741823, 1073741823, milliseconds(1), false).size(), 79u);
    EXPECT_LE(ProgressLine(1, 1073741823, milliseconds(359999000), false).size(), 79u);
}

TEST(ProgressText, CountLinesShowBarCountAndTimeLeft) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        milliseconds elapsed;
        bool finished;
        const char* line;
    };
    const Case cases[] = {
        {0, 40, milliseconds(1000), false, "[................]   0%  0 / 40 objects  -:-- left"},
        {20, 40, milliseconds(2000), false, "[########........]  50%  20 / 40 objects  0:02 left"},
        // The time left is rounded up: nothing left reads 0:00 only when done.
        {39, 40, milliseconds(39001), false, "[###############.]  97%  39 / 40 objects  0:02 left"},
        {40, 40, milliseconds(4200), true, "[################] 100%  40 / 40 objects  in 0:04"},
        {7, 0, milliseconds(1000), false, "7 objects"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountProgressLine(c.done, c.total, c.elapsed, "objects", c.finished), c.line)
            << c.done << "/" << c.total;
    }
    EXPECT_LE(
        CountProgressLine(1 << 30, (1ull << 32) - 1, milliseconds(359999000), "objects").size(),
        79u);
}

TEST(ProgressText, BarOnlyOnATerminalWithKnownProgressAndWithoutTrace) {
    struct Case {
        ProgressConditions conditions;
        bool wanted;
    };
    const Case cases[] = {
        {{.stderrIsTerminal = true, .progressKnown = true, .trace = false}, true},
        {{.stderrIsTerminal = false, .progressKnown = true, .trace = false}, false},  // pipe, file
        {{.stderrIsTerminal = true, .progressKnown = false, .trace = false}, false},  // driver
        {{.stderrIsTerminal = true, .progressKnown = true, .trace = true}, false},
        {{.stderrIsTerminal = false, .progressKnown = false, .trace = false}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressBarWanted(c.conditions), c.wanted)
            << c.conditions.stderrIsTerminal << c.conditions.progressKnown << c.conditions.trace;
    }
    EXPECT_EQ(kProgressDelay, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tavikcan::tool::test
