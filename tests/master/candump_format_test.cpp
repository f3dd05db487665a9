// Frames as candump logs and shows them: the lines `monitor` writes and the web trace
// downloads must read back in canplayer, so each field's width and case is checked here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavikcan/master/candump_format.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

TEST(CandumpFormat, SecondsAreZeroPaddedWithSixDigitsOfFraction) {
    struct Case {
        std::int64_t micros;
        bool wide;
        const char* text;
    };
    for (const Case& c :
         {Case{1700000000123456, true, "1700000000.123456"}, Case{12345, true, "0000000000.012345"},
          Case{12345, false, "000.012345"}, Case{1234567890, false, "1234.567890"},
          Case{99999999999000001, true, "99999999999.000001"}, Case{-5, true, "0000000000.000000"},
          Case{-5, false, "000.000000"}}) {
        EXPECT_EQ(SecondsText(c.micros, c.wide), c.text) << c.micros;
    }
}

TEST(CandumpFormat, LogLinesOfEachKindOfFrame) {
    const std::vector<std::uint8_t> bytes{0x01, 0xAB, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40};
    const auto view = [&bytes](std::uint32_t id, bool extended, bool remote, std::size_t size) {
        CanFrameView frame;
        frame.id = id;
        frame.extended = extended;
        frame.remote = remote;
        frame.data = std::span<const std::uint8_t>(bytes).first(size);
        return frame;
    };
    struct Case {
        CanFrameView frame;
        const char* line;
    };
    const std::int64_t t = 1700000000000001;
    for (const Case& c :
         {Case{view(0x185, false, false, 2), "(1700000000.000001) can0 185#01AB"},
          Case{view(0x7, false, false, 0), "(1700000000.000001) can0 007#"},
          Case{view(0x705, false, true, 1), "(1700000000.000001) can0 705#R"},
          Case{view(0x1ABCDEF, true, false, 8),
               "(1700000000.000001) can0 01ABCDEF#01AB00FF10203040"},
          Case{ErrorFrameView(0x04), "(1700000000.000001) can0 20000004#0000000000000000"}}) {
        EXPECT_EQ(CandumpLogLine(t, "can0", c.frame), c.line);
        // Over a line that held more: nothing of it stays.
        std::string reused(100, 'x');
        WriteCandumpLogLine(reused, t, "can0", c.frame);
        EXPECT_EQ(reused, c.line);
    }
}

}  // namespace
