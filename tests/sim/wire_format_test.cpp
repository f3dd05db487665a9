// The protocol's text layer: framing of the byte stream, command arguments, message forms.

#include <gtest/gtest.h>

#include "bridge/message_reader.h"
#include "bridge/wire_format.h"
#include "tavikcan/net/address.h"

namespace {

using namespace tavikcan::sim;
namespace net = tavikcan::net;

// Calls Next until it comes back empty, so that everything completed by earlier Feed calls is
// taken out in order and nothing is left for the next check.
std::vector<std::string> ReadAll(MessageReader& reader) {
    std::vector<std::string> messages;
    while (auto message = reader.Next()) {
        messages.push_back(*message);
    }
    return messages;
}

TEST(MessageReader, JoinsPartsAndSplitsMergedMessages) {
    MessageReader reader;
    const std::string stream = "< open vcan0 >< rawmode ><send 123 1 AA>";
    // Byte by byte: no message before its '>' arrives.
    std::vector<std::string> messages;
    for (char c : stream) {
        ASSERT_TRUE(reader.Feed(std::string_view(&c, 1)));
        for (auto& message : ReadAll(reader)) {
            messages.push_back(message);
        }
    }
    // Only the brackets are stripped. Blanks inside them stay, which is why the last message,
    // written without any, comes out with none.
    EXPECT_EQ(messages, (std::vector<std::string>{" open vcan0 ", " rawmode ", "send 123 1 AA"}));
    // All in one read.
    ASSERT_TRUE(reader.Feed(stream));
    // The reader is reused after the bytewise pass, so a message left over from there would raise
    // this count above three.
    EXPECT_EQ(ReadAll(reader).size(), 3u);
}

TEST(MessageReader, SkipsNoiseAndResynchronises) {
    MessageReader reader;
    // The '>' after "junk" has no '<' before it and is skipped. "< sen" is never closed: the next
    // '<' starts a new message, so only the echo after it survives.
    ASSERT_TRUE(reader.Feed("garbage\r\n< echo > junk > < sen < echo >"));
    EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{" echo ", " echo "}));
}

TEST(MessageReader, RefusesAnUnterminatedMessageBeyondTheLimit) {
    MessageReader reader(64);
    // These 62 bytes are accepted at a limit of 64. Ten more make 72 with no '>' yet, and Feed
    // refuses without waiting for the end.
    EXPECT_TRUE(reader.Feed("< " + std::string(60, 'a')));
    EXPECT_FALSE(reader.Feed(std::string(10, 'a')));
}

TEST(MessageReader, RefusesAMessageBeyondTheLimitHoweverTheReadsCutIt) {
    const std::string long_body(70, 'a');
    // With a limit of 64, a 70-letter body is refused whether a '>' or a new '<' ends it, while
    // 100 blanks outside brackets count for nothing. The last case holds '<' and 63 letters, 64
    // bytes before its '>'.
    const struct {
        std::string stream;
        bool refused;
    } cases[] = {
        {"<" + long_body + ">", true},
        {"< " + long_body + "< echo >", true},                     // the broken start counts
        {"< echo >" + std::string(100, ' ') + "< echo >", false},  // noise between messages
        {"<" + std::string(63, 'a') + ">< echo >", false},         // at the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        // The same bytes go to one reader in a single Feed and to another byte by byte. Both must
        // agree, so an oversized message is refused even when its '>' arrives in the same read.
        MessageReader whole(64);
        EXPECT_EQ(!whole.Feed(c.stream), c.refused);
        MessageReader bytewise(64);
        bool refused = false;
        for (char byte : c.stream) {
            // Once a Feed has been refused the short circuit feeds nothing more, so the refusal
            // cannot be overwritten by a later byte.
            refused = refused || !bytewise.Feed(std::string_view(&byte, 1));
            ReadAll(bytewise);
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(WireFormat, FrameMessages) {
    CanFrame frame;
    frame.id = 0x5;
    frame.dlc = 4;
    frame.data = {0x1A, 0x22, 0x03, 0x44};
    EXPECT_EQ(FrameMessage(frame, "1.000000"), "< frame 005 1.000000 1A220344 >");
    // The data array keeps its four bytes; dlc alone decides how many are written.
    frame.dlc = 0;
    EXPECT_EQ(FrameMessage(frame, "1.000000"), "< frame 005 1.000000  >");  // two blanks
    // An extended id is padded to eight hex digits and a standard one to three, as in 005 above,
    // so the width tells the two kinds apart.
    frame.id = 0x1ABCDE;
    frame.extended = true;
    EXPECT_EQ(FrameMessage(frame, "1.000000"), "< frame 001ABCDE 1.000000  >");
    frame.remote = true;
    frame.extended = false;
    frame.id = 0x705;
    // The message ends in the DLC, 1, although data still begins with 1A: a remote frame shows a
    // length and no payload.
    frame.dlc = 1;
    EXPECT_EQ(RtrMessage(frame, "2.5"), "< rtr 705 2.5 1 >");
    EXPECT_EQ(ErrorFrameMessage(0x40, "3.000001"), "< error 40 3.000001 >");
    // 1000000042 microseconds are 1000 s and 42 µs. The fraction is padded to six digits, or it
    // would read as 0.42 s.
    EXPECT_EQ(FormatTimestamp(
                  std::chrono::system_clock::time_point(std::chrono::microseconds(1000000042))),
              "1000.000042");
}

// An argument list and the frame expected from it. Refused cases leave the fields after `valid` at
// their defaults, since these are compared only when a frame comes back.
struct SendCase {
    std::vector<std::string_view> arguments;
    bool valid;
    std::uint32_t id = 0;
    bool extended = false;
    std::vector<std::uint8_t> data = {};
};

TEST(WireFormat, SendArguments) {
    const SendCase cases[] = {
        {{"602", "8", "40", "18", "10", "1", "0", "0", "0", "0"},
         true,
         0x602,
         false,
         {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}},
        {{"0", "0"}, true, 0, false, {}},
        {{"1ff", "2", "aB", "0c"}, true, 0x1FF, false, {0xAB, 0x0C}},
        {{"00000123", "0"}, true, 0x123, true, {}},  // 8 digits: 29-bit
        {{"12345", "0"}, true, 0x12345, true, {}},   // unpadded 29-bit (python-can)
        {{"602", "9", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, false},
        {{"602", "2", "1"}, false},       // fewer bytes than DLC
        {{"602", "1", "1", "2"}, false},  // more bytes than DLC
        {{"602", "1", "100"}, false},     // byte out of range
        {{"60G", "0"}, false},
        {{"-1", "0"}, false},
        {{"123456789", "0"}, false},  // 9 digits
        {{"20000000", "0"}, false},   // beyond 29 bits
        {{"602"}, false},
    };
    for (const SendCase& c : cases) {
        auto frame = ParseSendArguments(c.arguments);
        // The failure text reads arguments[0], so a new case needs at least one argument.
        ASSERT_EQ(frame.has_value(), c.valid) << c.arguments[0];
        if (frame) {
            EXPECT_EQ(frame->id, c.id);
            EXPECT_EQ(frame->extended, c.extended);
            // Only the first dlc bytes are payload; the rest of the array is left out of the
            // comparison.
            EXPECT_EQ(
                std::vector<std::uint8_t>(frame->data.begin(), frame->data.begin() + frame->dlc),
                c.data);
        }
    }
    EXPECT_TRUE(ParseSendRtrArguments(std::vector<std::string_view>{"705", "1"}));
    // 9 exceeds the eight bytes of a classic CAN frame, and the next line shows that a data byte
    // after the DLC is refused as well.
    EXPECT_FALSE(ParseSendRtrArguments(std::vector<std::string_view>{"705", "9"}));
    EXPECT_FALSE(ParseSendRtrArguments(std::vector<std::string_view>{"705", "1", "00"}));
}

TEST(WireFormat, AddressesAreParsedStrictly) {
    EXPECT_EQ(net::ParseIpv4("10.0.0.5"), (net::Ipv4{10, 0, 0, 5}));
    // In turn: a part too few, an octet above 255, a trailing blank, a part too many, letters,
    // empty text, an empty part and an octet padded to four digits.
    for (const char* bad : {"10.0.0", "10.0.0.256", "10.0.0.5 ", "1.2.3.4.5", "a.b.c.d", "",
                            "1..2.3", "0010.0.0.1"}) {
        EXPECT_FALSE(net::ParseIpv4(bad)) << bad;
    }
    // Parsing takes hex digits of either case; formatting writes them in upper case.
    EXPECT_EQ(ParseMac("00-1a-2B-3C-4D-5E"), (MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(FormatMac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00-1A-2B-3C-4D-5E");
    for (const char* bad :
         {"00-1A-2B-3C-4D", "00:1A:2B:3C:4D:5E", "00-1A-2B-3C-4D-5G", "001A2B3C4D5E"}) {
        EXPECT_FALSE(ParseMac(bad)) << bad;
    }
}

}  // namespace
