// The socketcand framing, message codecs and beacon parser of the open driver.
#include <gtest/gtest.h>

#include <string>

#include "protocol/beacon.h"
#include "protocol/message_reader.h"
#include "protocol/socketcand_messages.h"

namespace proto = tavikcan::open_driver::protocol;
using tavikcan::open_driver::CanFrame;

namespace {

// Appends the bytes in one go, as a single socket read would deliver them, then calls Next until
// it has nothing more to give. An unfinished message stays in the reader, so a later call on the
// same reader carries on where this one stopped. Input that Append refuses fails the test here, so
// the tests for refused input call Append themselves.
std::vector<proto::Tokens> Feed(proto::MessageReader& reader, const std::string& bytes) {
    std::vector<proto::Tokens> out;
    EXPECT_TRUE(reader.Append(bytes.data(), bytes.size()));
    while (auto tokens = reader.Next()) {
        out.push_back(*tokens);
    }
    return out;
}

}  // namespace

TEST(OpenDriverMessageReader, SplitsMessagesAcrossAndWithinReads) {
    proto::MessageReader reader;
    // The read stops inside the word "frame": only the two closed messages come out, and "< fra"
    // waits in the reader.
    auto first = Feed(reader, "< hi >< ok >< fra");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], proto::Tokens{"hi"});
    EXPECT_EQ(first[1], proto::Tokens{"ok"});
    // "me" completes the held "fra" to the single token "frame". The double space before ">" must
    // not yield an empty token, and the newline between two messages must not count as garbage.
    auto second = Feed(reader, "me 123 1.000000  >\n< echo >");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], (proto::Tokens{"frame", "123", "1.000000"}));
    EXPECT_EQ(second[1], proto::Tokens{"echo"});
    EXPECT_FALSE(reader.Broken());
}

TEST(OpenDriverMessageReader, RejectsGarbageAndUnboundedMessages) {
    proto::MessageReader garbage;
    // Append fails on the bytes in front of the first "<", even though a complete message follows
    // them.
    const std::string junk = "xx< hi >";
    EXPECT_FALSE(garbage.Append(junk.data(), junk.size()));

    proto::MessageReader nested;
    // A second "<" arrives before the first message is closed. Append's result is left open here;
    // what counts is that Next yields nothing, not even "b", and that the reader reports itself
    // broken afterwards.
    const std::string twoOpen = "< a < b >";
    nested.Append(twoOpen.data(), twoOpen.size());
    EXPECT_FALSE(nested.Next().has_value());
    EXPECT_TRUE(nested.Broken());

    proto::MessageReader endless;
    // No ">" ever comes, and the text passes kMaxMessage, so Append itself must refuse it rather
    // than go on collecting.
    std::string longMessage = "< " + std::string(proto::MessageReader::kMaxMessage + 10, 'a');
    EXPECT_FALSE(endless.Append(longMessage.data(), longMessage.size()));
}

TEST(OpenDriverSocketcandMessages, ParsesFramesOfBothIdWidthsAndEmptyData) {
    // Three id digits mean an 11-bit id. The 16 data digits make 8 bytes, and data[4] comes from
    // the ninth and tenth digit, "91".
    auto standard = proto::ParseFrame({"frame", "585", "1700000000.123456", "4300100091010300"});
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->id, 0x585u);
    EXPECT_FALSE(standard->extended);
    EXPECT_EQ(standard->dlc, 8);
    EXPECT_EQ(standard->data[4], 0x91);

    // The number of id digits decides the width, not the value: 0x123 would fit into 11 bits, but
    // written with eight digits it is an extended id. Data digits may mix upper and lower case.
    auto extended = proto::ParseFrame({"frame", "00000123", "1.000000", "aB"});
    ASSERT_TRUE(extended);
    EXPECT_TRUE(extended->extended);
    EXPECT_EQ(extended->id, 0x123u);
    EXPECT_EQ(extended->dlc, 1);
    EXPECT_EQ(extended->data[0], 0xAB);

    auto empty = proto::ParseFrame({"frame", "123", "1.000000"});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dlc, 0);

    // In a remote frame the last token is the length, not data: "1" gives dlc 1, while in a data
    // frame a single digit would be refused.
    auto rtr = proto::ParseRemote({"rtr", "705", "2.5", "1"});
    ASSERT_TRUE(rtr);
    EXPECT_TRUE(rtr->remote);
    EXPECT_EQ(rtr->dlc, 1);
}

TEST(OpenDriverSocketcandMessages, RefusesMalformedFrames) {
    const std::vector<proto::Tokens> bad = {
        {"frame", "800", "1.0", "00"},                  // 11-bit id out of range
        {"frame", "123", "1.0", "123"},                 // odd number of hex digits
        {"frame", "123", "1.0", "001122334455667788"},  // 9 bytes
        {"frame", "12G", "1.0", "00"},                  // not hex
        {"frame", "123", "now", "00"},                  // no time stamp
        {"rtr", "123", "1.0", "9"},                     // DLC above 8
    };
    // Both parsers see each entry, so neither may accept what the other one refuses.
    for (const auto& tokens : bad) {
        EXPECT_FALSE(proto::ParseFrame(tokens) || proto::ParseRemote(tokens)) << tokens[1];
    }
}

// The reader's one-pass decoder must agree with the token-list decoder on every body:
// frames of both widths, every way a frame can be malformed, and bodies that are some
// other message altogether.
TEST(OpenDriverSocketcandMessages, InPlaceFrameDecoderAgreesWithTokenDecoder) {
    // Each body is the text between the angle brackets. 7FF and 1FFFFFFF are the highest ids of
    // the two widths and must pass; 800 and 20000000 are the first values beyond them.
    const std::vector<std::string> bodies = {
        " frame 585 1700000000.123456 4300100091010300 ",
        "frame 00000123 1.000000 aB",
        "\tframe\r\n123   1.000000\n",
        " frame 7FF 1.0 ",
        " frame 1FFFFFFF 1.0 00 ",
        " frame 800 1.0 00 ",                  // 11-bit id out of range
        " frame 20000000 1.0 00 ",             // 29-bit id out of range
        " frame 000000001 1.0 00 ",            // nine digits
        " frame 12G 1.0 00 ",                  // not hex
        " frame 123 1.0 123 ",                 // odd number of data digits
        " frame 123 1.0 1 ",                   // one data digit
        " frame 123 1.0 00112233445566778 ",   // 17 digits
        " frame 123 1.0 001122334455667788 ",  // 9 bytes
        " frame 123 1.0 0G ",                  // data not hex
        " frame 123 now 00 ",                  // no time stamp
        " frame 123 1. 00 ",                   // dot at the end
        " frame 123 .1 00 ",                   // dot at the start
        " frame 123 1.0.0 00 ",                // two dots
        " frame 123 1.0 00 11 ",               // a fifth token
        " frame 123 ",                         // no time stamp at all
        " frame ",                             // nothing but the keyword
        " frames 123 1.0 00 ",                 // another keyword
        " rtr 123 1.0 1 ",
        " error 20 1.000000 ",
        " ok ",
        "",
    };
    for (const std::string& body : bodies) {
        const proto::Tokens tokens = proto::Tokenize(body);
        const auto expected = proto::ParseFrame(tokens);
        CanFrame frame;
        // No decoded frame can have this length, as a frame holds at most 8 bytes. The check at
        // the end of the loop can therefore tell an untouched frame from one that was partly
        // written and then refused.
        frame.dlc = 99;  // must stay untouched unless a frame is decoded
        const proto::FrameBody kind = proto::ParseFrameBody(body, frame);
        // The empty check has to come first, since an empty body has no tokens[0]. The whole
        // keyword is compared, so "frames" counts as another message and not as a malformed frame.
        if (tokens.empty() || tokens[0] != "frame") {
            EXPECT_EQ(kind, proto::FrameBody::kNotFrame) << body;
        } else if (!expected) {
            EXPECT_EQ(kind, proto::FrameBody::kMalformed) << body;
        } else {
            // Stops the test on a mismatch, because the fields compared below mean something only
            // after a successful decode.
            ASSERT_EQ(kind, proto::FrameBody::kFrame) << body;
            EXPECT_EQ(frame.id, expected->id) << body;
            EXPECT_EQ(frame.extended, expected->extended) << body;
            EXPECT_FALSE(frame.remote) << body;
            EXPECT_EQ(frame.dlc, expected->dlc) << body;
            EXPECT_EQ(frame.data, expected->data) << body;
            EXPECT_EQ(frame.timeMicros, expected->timeMicros) << body;
        }
        if (kind != proto::FrameBody::kFrame) {
            EXPECT_EQ(frame.dlc, 99) << body;
        }
    }
}

// The bridge's SECS.USECS as microseconds: what the capture export hands on.
TEST(OpenDriverSocketcandMessages, ReadsTimeStampsAsMicroseconds) {
    // The fraction is filled up or cut to six digits: "2.5" becomes 2 * 1000000 + 500000, and
    // "1.1234567" loses its 7 without rounding up to 1123457. Twelve digits of seconds still fit
    // into 64 bits as microseconds, while thirteen could overflow (9999999999999 seconds would),
    // so the limit is set on the digit count.
    const struct {
        const char* token;
        std::int64_t micros;
    } cases[] = {
        {"1700000000.123456", 1'700'000'000'123'456},
        {"2.5", 2'500'000},        // a short fraction is padded
        {"1.1234567", 1'123'456},  // digits beyond microseconds are cut
        {"999999999999.000001", 999'999'999'999'000'001},
        {"1000000000000.0", CanFrame::kNoTime},  // 13 digits of seconds
        {"now", CanFrame::kNoTime},
        {"1.", CanFrame::kNoTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::TimestampMicros(c.token), c.micros) << c.token;
    }
    EXPECT_EQ(proto::ParseFrame({"frame", "123", "3.000007"})->timeMicros, 3'000'007);
    EXPECT_EQ(proto::ParseRemote({"rtr", "705", "2.5", "1"})->timeMicros, 2'500'000);
    EXPECT_EQ(proto::BusErrorMicros({"error", "20", "4.000001"}), 4'000'001);
    // This reply has three tokens like a bus error, but its third one is no time stamp, so there
    // is no time to report.
    EXPECT_EQ(proto::BusErrorMicros({"error", "unknown", "command"}), CanFrame::kNoTime);
}

TEST(OpenDriverSocketcandMessages, TellsBusErrorsFromErrorReplies) {
    EXPECT_EQ(proto::Classify({"error", "20", "1.000000"}), proto::MessageKind::kBusError);
    // The class is read as hex, so "20" is 0x20 and not 20. A missing result turns into 0 and
    // fails the comparison.
    EXPECT_EQ(proto::ParseBusErrorClass({"error", "20", "1.000000"}).value_or(0), 0x20u);
    // Has as many tokens as the bus error above, so the count alone cannot tell the two apart;
    // their contents must.
    EXPECT_EQ(proto::Classify({"error", "unknown", "command"}), proto::MessageKind::kReply);
    EXPECT_EQ(proto::Classify({"error", "could", "not", "open", "bus"}),
              proto::MessageKind::kReply);
    EXPECT_EQ(proto::Classify({"ok"}), proto::MessageKind::kReply);
}

TEST(OpenDriverSocketcandMessages, BusLoadReplyIsTakenWholeOrNotAtAll) {
    struct Case {
        const char* body;
        bool accepted;
        // Compared only when the body is accepted; the refused cases leave it empty.
        proto::BusLoad load;
    };
    // Loads are in parts per million, so 1000000 is a fully loaded bus and still valid. Leading
    // zeros are allowed and do not mean octal, but only up to ten digits: "0000000007" is 7,
    // whereas "00000000001" is refused despite its small value. Ten digits can still exceed 32
    // bits, hence the separate case for 4294967296.
    const Case cases[] = {
        {"busload 125000 431200 12000", true, {125000, 431200, 12000}},
        {"busload 4294967295 1000000 0", true, {4294967295u, 1000000, 0}},
        {"busload 0 0 0", true, {0, 0, 0}},
        {"busload 0125000 0 0000000007", true, {125000, 0, 7}},
        {"busload 4294967296 0 0", false, {}},    // bit rate beyond 32 bits
        {"busload 99999999999 0 0", false, {}},   // 11 digits
        {"busload 00000000001 0 0", false, {}},   // 11 digits, small value
        {"busload 125000 1000001 0", false, {}},  // a share above the whole
        {"busload 125000 0 1000001", false, {}},
        {"busload 0 5 0", false, {}},   // load on an untimed bus
        {"busload -0 0 0", false, {}},  // signs, fractions, exponents
        {"busload +125000 0 0", false, {}},
        {"busload 125000 0.5 0", false, {}},
        {"busload 1e6 0 0", false, {}},
        {"busload 0x10 0 0", false, {}},
        {"busload 125000 5", false, {}},  // fields missing or extra
        {"busload", false, {}},
        {"busload 125000 5 5 5", false, {}},
        {"load 125000 5 5", false, {}},
    };
    for (const Case& c : cases) {
        const auto load = proto::ParseBusLoadReply(proto::Tokenize(c.body));
        ASSERT_EQ(load.has_value(), c.accepted) << c.body;
        if (load) {
            EXPECT_EQ(load->bitRate, c.load.bitRate) << c.body;
            EXPECT_EQ(load->lastSecondPpm, c.load.lastSecondPpm) << c.body;
            EXPECT_EQ(load->sinceStartPpm, c.load.sinceStartPpm) << c.body;
        }
    }
}

TEST(OpenDriverSocketcandMessages, FormatsSendCommands) {
    CanFrame sdo;
    sdo.id = 0x605;
    sdo.dlc = 8;
    sdo.data = {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0};
    // The id is padded to three hex digits, and each data byte to two.
    EXPECT_EQ(proto::FormatSend(sdo), "< send 605 8 40 18 10 01 00 00 00 00 >");

    CanFrame nmt;
    nmt.id = 0;
    nmt.dlc = 0;
    // Id 0 still takes three digits, and with dlc 0 nothing follows the length.
    EXPECT_EQ(proto::FormatSend(nmt), "< send 000 0 >");

    CanFrame extended;
    extended.id = 0x1ABCDEF;
    extended.extended = true;
    extended.dlc = 2;
    extended.remote = true;
    // The seven digits of 1ABCDEF are padded to eight, the width that marks an extended id. A
    // remote frame states its length but carries no bytes.
    EXPECT_EQ(proto::FormatSendRemote(extended), "< sendrtr 01ABCDEF 2 >");
}

TEST(OpenDriverBeacon, ParsesStockAndExtendedBeacons) {
    auto stock = proto::ParseBeacon(
        "<CANBeacon name=\"box\" type=\"SocketCAN\" description=\"socketcand\">\n"
        "<URL>can://127.0.0.1:29536</URL><Bus name=\"vcan0\"/></CANBeacon>");
    ASSERT_TRUE(stock);
    // The first part of the dotted address ends up in the highest byte: 127 is 0x7F, which gives
    // 0x7F000001.
    EXPECT_EQ(stock->address, 0x7F000001u);
    EXPECT_EQ(stock->port, 29536);
    // Both elements have a `name` attribute: the bus comes from the Bus element, the name from the
    // CANBeacon one.
    EXPECT_EQ(stock->bus, "vcan0");
    EXPECT_EQ(stock->name, "box");
    EXPECT_FALSE(stock->mac);

    // Here the extra attributes are present, and a newline after the closing tag is tolerated.
    auto ours = proto::ParseBeacon(
        "<CANBeacon name=\"sim\" type=\"SocketCAN\" description=\"socketcand\" "
        "mac=\"00-1A-2B-3C-4D-5E\" ip=\"10.0.0.5\">\n"
        "<URL>can://127.0.0.2:4000</URL><Bus name=\"can1\"/></CANBeacon>\n");
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->address, 0x7F000002u);  // where it listens, not the `ip` attribute
    EXPECT_EQ(ours->port, 4000);
    EXPECT_EQ(ours->name, "sim");
    ASSERT_TRUE(ours->mac);
    EXPECT_EQ((*ours->mac)[1], 0x1A);
    EXPECT_EQ((*ours->mac)[5], 0x5E);
}

TEST(OpenDriverBeacon, IgnoresAnythingMalformed) {
    // This opening tag is the one the stock beacon uses apart from its name, so entries built on
    // it are refused for what comes after it.
    const std::string head = "<CANBeacon name=\"x\" type=\"SocketCAN\" description=\"socketcand\">";
    // The NUL is added through std::string(1, '\0') because a literal would end at it; a parser
    // that stops there would read port 80. The last entry is a well-formed beacon, too long only
    // through its trailing spaces.
    const std::vector<std::string> bad = {
        "",
        "hello",
        head + "<URL>can://127.0.0.1:29536</URL><Bus name=\"vcan0\"/>",              // no end
        head + "<URL>can://localhost:29536</URL><Bus name=\"vcan0\"/></CANBeacon>",  // name
        head + "<URL>can://127.0.0.1:99999</URL><Bus name=\"vcan0\"/></CANBeacon>",  // port
        head + "<URL>can://127.0.0.1:</URL><Bus name=\"vcan0\"/></CANBeacon>",
        head + "<URL>can://127.0.0.1:80" + std::string(1, '\0') +
            "zz</URL><Bus name=\"vcan0\"/></CANBeacon>",  // a NUL in the port
        head + "<URL>can://127.0.0.1:29536</URL><Bus name=\"a b\"/></CANBeacon>",  // bus
        head + "<URL>can://127.0.0.1:29536</URL><Bus name=\"\"/></CANBeacon>",
        head + "<URL>can://127.0.0.1:29536</URL><Bus name=\"12345678901234567\"/></CANBeacon>",
        "<CANBeacon mac=\"00-1A-2B\"><URL>can://127.0.0.1:1</URL><Bus name=\"v\"/></CANBeacon>",
        head + "<URL>can://127.0.0.1:29536</URL><Bus name=\"vcan0\"/></CANBeacon>" +
            std::string(proto::kMaxBeaconSize, ' '),
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(proto::ParseBeacon(text)) << text;
    }
}
