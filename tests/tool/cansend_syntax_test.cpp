// Frames in cansend's syntax: what each form is, its text again, its COB-ID for the
// library, and the refusals in words.
#include <gtest/gtest.h>

#include "cansend_syntax.h"

namespace tavikcan::tool::test {
namespace {

// Each row is parsed, compared field by field, written back as text and turned into a COB-ID, so
// parser, formatter and conversion are checked against the same frame. A parse that throws ends
// the test at that row; a wrong field is reported and the later rows still run.
TEST(CansendSyntax, FormsAndWhatTheyAre) {
    struct Case {
        const char* text;
        std::uint32_t id;
        bool extended;
        bool remote;
        // Only the size counts for a remote row: it is compared with the DLC, so eight zeros stand
        // for "R8".
        std::vector<std::uint8_t> data;  // a remote frame: its length in zeros
        const char* again;               // CansendText
        // The identifier, with 0x20000000 added for a 29-bit frame: 0x0ABCDEF0 becomes 0x2ABCDEF0.
        // Being remote leaves no mark here.
        std::uint32_t cobId;
    };
    // The number of identifier digits picks the format, not the value: "123" and "00000123" are
    // both 0x123, but the second is extended.
    const Case cases[] = {
        {"123#DEADBEEF", 0x123, false, false, {0xDE, 0xAD, 0xBE, 0xEF}, "123#DEADBEEF", 0x123},
        {"7ff#", 0x7FF, false, false, {}, "7FF#", 0x7FF},
        {"000#0105", 0x000, false, false, {0x01, 0x05}, "000#0105", 0x000},
        {"00000123#11.22", 0x123, true, false, {0x11, 0x22}, "00000123#1122", 0x20000123},
        {"1FFFFFFF#0102030405060708",
         0x1FFFFFFF,
         true,
         false,
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1FFFFFFF#0102030405060708",
         0x3FFFFFFF},
        {"123#.11.22.", 0x123, false, false, {0x11, 0x22}, "123#1122", 0x123},
        {"123#.", 0x123, false, false, {}, "123#", 0x123},
        {"123#R", 0x123, false, true, {}, "123#R", 0x123},
        {"123#r8", 0x123, false, true, std::vector<std::uint8_t>(8), "123#R8", 0x123},
        {"0ABCDEF0#R4", 0x0ABCDEF0, true, true, std::vector<std::uint8_t>(4), "0ABCDEF0#R4",
         0x2ABCDEF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BusFrame frame;
        ASSERT_NO_THROW(frame = ParseCansendFrame(c.text));
        EXPECT_EQ(frame.id, c.id);
        EXPECT_EQ(frame.extended, c.extended);
        EXPECT_EQ(frame.remote, c.remote);
        EXPECT_EQ(frame.dlc, c.data.size());
        if (!c.remote) {
            EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin(), frame.data.begin() + frame.dlc),
                      c.data);
        }
        // The tail must be zero for remote frames too: with "R4" the last four bytes are checked,
        // with "r8" none are left.
        EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin() + frame.dlc, frame.data.end()),
                  std::vector<std::uint8_t>(8 - frame.dlc))
            << "nothing beyond the length";
        // The text comes back normalised: upper case, no dots, and identifier zeros kept, since
        // dropping them would change the format.
        EXPECT_EQ(CansendText(frame), c.again);
        EXPECT_EQ(CobIdOf(frame), c.cobId);
    }
}

TEST(CansendSyntax, RefusalsSayWhatIsWrong) {
    // Several rows fix which complaint wins: the second '#' of "123##1DEAD" and the '_' of
    // "123#1122_9" get their own message, not the one about hex digits.
    const std::pair<const char*, const char*> cases[] = {
        {"123", "no '#' between identifier and data"},
        {"", "no '#' between identifier and data"},
        {"#11", "no identifier before '#'"},
        {"12#11", "the identifier has 2 hex digits: 3 for 11 bits (123), 8 for 29 bits"},
        {"0123#11", "the identifier has 4 hex digits"},
        {"12G#11", "'G' in the identifier is no hex digit"},
        {"800#11", "11-bit identifiers go up to 7FF (8 digits make a 29-bit one: 00000800)"},
        {"20000000#11", "29-bit identifiers go up to 1FFFFFFF"},
        {"123##1DEAD", "CAN FD frames (##) are not supported"},
        {"123#DEADBEEF0102030405", "more than 8 data bytes"},
        {"123#1", "the data ends in half a byte"},
        {"123#11G2", "'G' in the data is no hex digit"},
        {"123#11..22", "'.' in the data is no hex digit (one '.' at most between two bytes)"},
        {"123# 11", "' ' in the data is no hex digit"},
        {"123#1122_9", "a data length code of 9..15 (_9) is not supported"},
        {"123#R9", "a remote frame's length is 0..8"},
        {"123#R10", "a remote frame takes one digit after R"},
        {"123#Rx", "a remote frame takes one digit after R"},
        {"123#\x01", "byte 0x01 in the data is no hex digit"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseCansendFrame(text);
            // Reached only when the parser returns normally; the remaining rows are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const CansendSyntaxError& error) {
            // A substring match, so a row may give just the telling part, as "0123#11" does.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
