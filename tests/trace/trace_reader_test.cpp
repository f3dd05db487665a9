// What the readers take from files that other tools write, and how they refuse what they
// cannot read: with the line, never by skipping it.
#include <gtest/gtest.h>

#include "trace_samples.h"

namespace tavikcan::trace::test {
namespace {

const std::string kAscHeader =
    "date Tue Nov 14 10:13:20.123 pm 2023\n"
    "base hex  timestamps absolute\n"
    "internal events logged\n";
const std::string kTrcHeader =
    ";$FILEVERSION=2.1\n"
    ";$STARTTIME=45244.9259273\n"
    ";$COLUMNS=N,O,T,B,I,d,R,L,D\n";
// One valid line with its line end. Put before a bad line, it makes that line number 2 and shows
// that the frame ahead of it was still delivered.
const std::string kCandumpLine = "(1700000000.000000) can0 123#01\n";

// One unreadable input and how the reader has to refuse it. A case that leaves out the last field
// expects the failure before any frame was returned.
struct Malformed {
    Format format;
    std::string text;
    // Counted from 1 over the whole text, header and blank lines included.
    std::size_t line;
    // Searched for as a substring, so the rest of the message can be reworded without touching the
    // table.
    std::string reason;      // a part of it
    std::size_t before = 0;  // frames read before it
};

// Each text is read frame by frame until Next throws. The test then compares the line, the reason
// and the number of frames returned before the throw, so a reader that skips a bad line or reports
// it late fails.
TEST(TraceReader, ALineThatCannotBeReadStopsTheReaderWithItsNumber) {
    const std::string& good = kCandumpLine;
    const std::string dt = "      1         0.100 DT  1     0123 Rx -  1    01\n";
    // Most texts break one rule, often just past its limit: 800 exceeds 11 bits, 40000000 exceeds
    // 29 bits, and nine data bytes exceed eight. In the candump case with a blank line, the bad
    // line is 4 but the frame count is 2, since blank lines are numbered without being frames. For
    // 20000080#R, the bit 0x20000000 marks an error frame, which cannot be a remote request as
    // well. Hour 13 is refused only because pm follows it; November 31 is refused as a day that
    // does not exist.
    const Malformed cases[] = {
        {Format::kCandumpLog, good + "(1700000000.1) can0 123#0102 X\n", 2, "direction R or T", 1},
        {Format::kCandumpLog, good + "1700000000.1 can0 123#01\n", 2, "time stamp", 1},
        {Format::kCandumpLog, good + "(17000x0000.1) can0 123#01\n", 2, "bad time stamp", 1},
        {Format::kCandumpLog, good + "(1.0) can0 12#01\n", 2, "3 hex digits", 1},
        {Format::kCandumpLog, good + "(1.0) can0 800#01\n", 2, "does not fit 11 bits", 1},
        {Format::kCandumpLog, good + "(1.0) can0 40000000#01\n", 2, "does not fit 29 bits", 1},
        {Format::kCandumpLog, good + "(1.0) can0 12G#01\n", 2, "not hexadecimal", 1},
        {Format::kCandumpLog, good + "(1.0) can0 123#010\n", 2, "pairs of hex digits", 1},
        {Format::kCandumpLog, good + "(1.0) can0 123#010203040506070809\n", 2, "more than 8", 1},
        {Format::kCandumpLog, good + "(1.0) can0 123##1010203\n", 2, "CAN FD", 1},
        {Format::kCandumpLog, good + "(1.0) can0 123#1122334455667788_E\n", 2, "DLC above 8", 1},
        {Format::kCandumpLog, good + "(1.0) can0 123#R9\n", 2, "remote frame", 1},
        {Format::kCandumpLog, good + "(1.0) can0 20000080#R\n", 2, "error frame", 1},
        {Format::kCandumpLog, good + "(1.0) can#0 123#01\n", 2, "interface name", 1},
        {Format::kCandumpLog, good + "(1.0) can\x01 123#01\n", 2, "interface name", 1},
        {Format::kCandumpLog, good + "\n" + good + "(1.0) can0\n", 4, "INTERFACE ID#DATA", 2},
        {Format::kCandumpLog, good + std::string(70000, 'x') + "\n", 2, "longer than", 1},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  123 Rx d 2 01\n", 4, "only 1 data bytes"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  123 Rx d 9 01\n", 4, "above 8"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  800 Rx d 0\n", 4, "without the x"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  12G Rx d 0\n", 4, "bad identifier"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  123 Rx q 0\n", 4, "'d' (data) or 'r'"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  123 Rx d 1 01 02\n", 4, "unexpected '02'"},
        {Format::kVectorAsc, kAscHeader + "   0.1 0  123 Rx d 0\n", 4, "count from 1"},
        {Format::kVectorAsc, kAscHeader + "   0.1 CANFD 1 Rx 123 0 0 8 8 1 2 3 4 5 6 7 8\n", 4,
         "CAN FD"},
        {Format::kVectorAsc, kAscHeader + "   0.1 1  123 Rx d 1 01\nsomething else\n", 5,
         "not a line of a Vector ASC file", 1},
        {Format::kVectorAsc, "date Tue Nov 31 10:13:20 2023\n", 1, "bad date"},
        {Format::kVectorAsc, "date Tue Nov 14 13:13:20 pm 2023\n", 1, "bad date"},
        {Format::kVectorAsc, "base oct\n", 1, "base hex|dec"},
        {Format::kVectorAsc, "no internal stuff logged\n", 1, "internal events logged"},
        {Format::kPeakTrc, dt, 1, "before ;$FILEVERSION=2.1"},
        {Format::kPeakTrc, ";$FILEVERSION=1.1\n", 1, "only PEAK TRC 2.1"},
        {Format::kPeakTrc, kTrcHeader + dt + ";$STARTTIME=45244.5\n", 5, "after the first frame",
         1},
        {Format::kPeakTrc, ";$FILEVERSION=2.1\n;$STARTTIME=x\n", 2, "bad start time"},
        {Format::kPeakTrc, ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L\n", 2, "lack D"},
        {Format::kPeakTrc, ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,D,L\n", 2, "must come last"},
        {Format::kPeakTrc, ";$FILEVERSION=2.1\n;$COLUMNS=N,O,O,T,I,L,D\n", 2, "at most once"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 1 0123 Rx - 2 01\n", 4, "2 but 1 data"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 1 0800 Rx - 0\n", 4, "bad identifier"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 1 0123 Rx - 9\n", 4, "above 8"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 1 0123 Up - 0\n", 4, "bad direction"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 0 0123 Rx - 0\n", 4, "bad bus"},
        {Format::kPeakTrc, kTrcHeader + "      1  x.1 DT 1 0123 Rx - 0\n", 4, "bad time offset"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 FD 1 0123 Rx - 8 1 2 3 4 5 6 7 8\n", 4,
         "CAN FD"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 XX 1 0123 Rx - 0\n", 4, "unknown type"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 RR 1 0123 Rx - 2 01 02\n", 4, "with data"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT 1 0123 Rx - 1 1G\n", 4, "bad data byte"},
        {Format::kPeakTrc, kTrcHeader + "      1  0.1 DT\n", 4, "ends before its column"},
    };
    for (const Malformed& c : cases) {
        // Cut to 200 characters because one case holds a line of 70000.
        SCOPED_TRACE(std::string(FormatName(c.format)) + ": " + c.text.substr(0, 200));
        // Declared before the reader, so the stream is destroyed after it.
        std::istringstream in(c.text);
        auto reader = MakeReader(c.format, in);
        // Lives outside the try block so that the count is still there after the exception.
        std::size_t good_frames = 0;
        Frame frame;
        try {
            // Next returns false at the end of the input, which no case here may reach.
            while (reader->Next(frame)) {
                ++good_frames;
            }
            // Not fatal, so the frame count below is still checked and the remaining cases still
            // run.
            ADD_FAILURE() << "read to the end";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
        }
        EXPECT_EQ(good_frames, c.before) << "every frame before the bad line, none after it";
    }
}

}  // namespace
}  // namespace tavikcan::trace::test

namespace tavikcan::trace::test {
namespace {

// Dates of ASC and TRC files are local time: these tests read them in UTC.
class TraceReaderInUtc : public ::testing::Test {
  protected:
    // Runs before each test of this fixture, ahead of any date conversion. TZ belongs to the whole
    // process, and "UTC0" spells out a zero offset, so no time zone database is needed.
    void SetUp() override {
#ifdef _WIN32
        _putenv_s("TZ", "UTC0");
        // The C runtime keeps its own copy of the zone; without this call it could go on using the
        // old one.
        _tzset();
#else
        // The final 1 replaces a TZ that the environment already has; with 0 the machine's own
        // zone would stay.
        setenv("TZ", "UTC0", 1);
        tzset();
#endif
    }
};

// In microseconds, as Frame::timeMicros is, so expected times add fractions directly: half a
// second later is kNov14 + 500000.
constexpr std::int64_t kNov14 = 1700000000000000;  // Tue Nov 14 22:13:20 2023 UTC

TEST_F(TraceReaderInUtc, CandumpLogsAsCanUtilsAndPythonCanWriteThem) {
    const Trace trace = ReadText(Format::kCandumpLog,
                                 "\xEF\xBB\xBF# written by hand\r\n"
                                 "(1700000000.5) can0 123#DE.AD.BE.EF r\r\n"
                                 "\r\n"
                                 "  (1700000000.1234567)\tvcan1  1FFFFFFF#R8 t\n"
                                 "(1700000001.000000) can0 20000004#0004000000000000\n"
                                 "(1700000002.000000) can0 7FF#");
    ASSERT_EQ(trace.frames.size(), 4u);
    EXPECT_TRUE(trace.info.absolute);
    const Frame& data = trace.frames[0];
    // The digits after the point are a fraction, not a count of microseconds: .5 is 500000.
    EXPECT_EQ(data.timeMicros, kNov14 + 500000);
    EXPECT_EQ(data.line, 2u);
    // The dots between the bytes are separators and add nothing to the length.
    EXPECT_EQ(data.dlc, 4);
    EXPECT_EQ(data.data[3], 0xEF);
    EXPECT_EQ(data.direction, Direction::kRx);
    const Frame& remote = trace.frames[1];
    // This is earlier than the frame before it, so frames stay in file order and are not sorted by
    // time.
    EXPECT_EQ(remote.timeMicros, kNov14 + 123456) << "microseconds, the rest cut off";
    EXPECT_EQ(remote.channel, "vcan1");
    EXPECT_TRUE(remote.extended && remote.remote);
    // The 8 after R is the requested length; a remote frame carries no data bytes.
    EXPECT_EQ(remote.dlc, 8);
    EXPECT_EQ(remote.direction, Direction::kTx);
    const Frame& error = trace.frames[2];
    EXPECT_TRUE(error.error);
    // The identifier has eight digits, which would mean 29 bits in a data frame, but here the top
    // digit is the error flag.
    EXPECT_FALSE(error.extended);
    EXPECT_EQ(error.id, 0x004u) << "the error class without SocketCAN's flag";
    EXPECT_EQ(error.data[1], 0x04);
    EXPECT_EQ(trace.frames[3].dlc, 0);
    EXPECT_EQ(trace.frames[3].direction, Direction::kUnknown);
    EXPECT_EQ(trace.frames[3].line, 6u) << "a last line without its line end";
}

TEST_F(TraceReaderInUtc, AscFilesOfCanoePythonCanAndLog2asc) {
    const Trace trace = ReadText(Format::kVectorAsc,
                                 "date Di Okt 14 22:13:20.123 2023\n"
                                 "base dec  timestamps relative\n"
                                 "no internal events logged\n"
                                 "// version 13.0.0\n"
                                 "Begin Triggerblock Tue Nov 14 10:13:20.25 PM 2023\n"
                                 "   0.000000 Start of measurement\n"
                                 "   0.500000 1  291 Rx d 2 1 255 Length = 232000 BitCount = 119 "
                                 "ID = 291\n"
                                 "   0.250000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                                 "   0.250000 2  4660x Tx r 4\n"
                                 "   0.000000 CAN 1 Status:chip status error active\n"
                                 "   0.100000 1  291 TxRq d 1 1\n"
                                 "   0.100000 1  ErrorFrame ECC: 10100010\n"
                                 "   0.100000 1  SV: 1 0 1 ::Var = 1\n"
                                 "   0.100000 1  Statistic: D 0 R 0\n"
                                 "End TriggerBlock\n");
    // The trigger block's date counts, each time from the event before.
    ASSERT_EQ(trace.frames.size(), 3u);
    EXPECT_TRUE(trace.info.absolute);
    // 10:13:20.25 PM is 22:13:20.25, which replaces the October date of the first line.
    EXPECT_EQ(trace.info.start, kNov14 + 250000);
    EXPECT_EQ(trace.frames[0].timeMicros, kNov14 + 750000);
    // Under base hex the same digits would be 0x291, which is 657.
    EXPECT_EQ(trace.frames[0].id, 291u);
    EXPECT_EQ(trace.frames[0].data[1], 255) << "base dec: decimal bytes";
    // 0.25 for the start, 0.5 for the first frame, 0.25 for the skipped statistics line and 0.25
    // for this one make 1.25 seconds. Dropping the skipped line's time would give 1.0.
    EXPECT_EQ(trace.frames[1].timeMicros, kNov14 + 1250000);
    EXPECT_EQ(trace.frames[1].channel, "2");
    // The x after the identifier marks 29 bits, and the r in place of d marks a remote frame.
    EXPECT_TRUE(trace.frames[1].extended && trace.frames[1].remote);
    EXPECT_EQ(trace.frames[1].id, 4660u);
    EXPECT_EQ(trace.frames[1].dlc, 4);
    EXPECT_TRUE(trace.frames[2].error);
    // Two more steps of 0.1 since the frame before, one of them from the skipped transmit request,
    // and 0 from the chip status line: 1.25 + 0.2 = 1.45 seconds.
    EXPECT_EQ(trace.frames[2].timeMicros, kNov14 + 1450000);
    using Skipped = TraceInfo::Skipped;
    // Fatal, because the checks below index four entries. Kinds are listed in order of first
    // appearance, and a repeated kind raises its count instead of adding an entry.
    ASSERT_EQ(trace.info.skipped.size(), 4u);
    const auto expect = [&](std::size_t i, const std::string& kind, std::uint64_t count,
                            std::size_t line) {
        const Skipped& s = trace.info.skipped[i];
        EXPECT_EQ(s.kind, kind);
        EXPECT_EQ(s.count, count) << kind;
        EXPECT_EQ(s.firstLine, line) << kind;
    };
    expect(0, "statistics", 2, 8);
    expect(1, "chip status", 1, 10);
    expect(2, "transmit requests", 1, 11);
    expect(3, "other events", 1, 13);
    // Sums the counts, 2 + 1 + 1 + 1, not the four kinds. The start of measurement and the trigger
    // block lines are not among them.
    EXPECT_EQ(trace.info.SkippedCount(), 5u);
}

TEST_F(TraceReaderInUtc, AscDatesAsVectorAndTheReferencesWriteThem) {
    struct Case {
        std::string date;
        std::int64_t micros;
    };
    // The cases cover a missing weekday, full and German month names, and both ends of the 12-hour
    // clock. 12:13:20 am is 00:13:20, so 22 hours before kNov14, while 12:00:00 pm is noon. The LL
    // suffix keeps that product in 64 bits.
    const Case cases[] = {
        {"Tue Nov 14 10:13:20.123 pm 2023", kNov14 + 123000},
        {"Tue Nov 14 10:13:20 PM 2023", kNov14},
        {"Tue Nov 14 22:13:20 2023", kNov14},
        {"Nov 14 22:13:20.5 2023", kNov14 + 500000},
        {"Tue November 14 12:13:20 am 2023", kNov14 - 22 * 3600000000LL},
        {"Mi M\xC3\xA4r 1 00:00:00 2023", 1677628800000000},
        {"Mo Mai 1 00:00:00 2023", 1682899200000000},
        {"Fr Dez 1 12:00:00 pm 2023", 1701432000000000},
    };
    for (const Case& c : cases) {
        const Trace trace =
            ReadText(Format::kVectorAsc, "date " + c.date + "\n   0.000001 1  1 Rx d 0\n");
        ASSERT_EQ(trace.frames.size(), 1u) << c.date;
        // The frame lies one microsecond after the date, so the sum must keep that last digit.
        EXPECT_EQ(trace.frames[0].timeMicros, c.micros + 1) << c.date;
    }
    // The first trigger block's date counts, to the millisecond; a later block's does not.
    const Trace blocks = ReadText(Format::kVectorAsc,
                                  "Begin Triggerblock Tue Nov 14 10:13:20.2509 pm 2023\n"
                                  "   0.000001 1  1 Rx d 0\n"
                                  "End TriggerBlock\n"
                                  "Begin Triggerblock Wed Nov 15 10:13:20.000 pm 2023\n"
                                  "   2.000000 1  2 Rx d 0\n");
    ASSERT_EQ(blocks.frames.size(), 2u);
    // .2509 is cut to 250 milliseconds; rounding would give 251.
    EXPECT_EQ(blocks.info.start, kNov14 + 250000);
    // 2 seconds after the first block's start, although the second block is dated a day later.
    EXPECT_EQ(blocks.frames[1].timeMicros, kNov14 + 2250000);
    // Without a date the times count from the start.
    const Trace relative = ReadText(Format::kVectorAsc, "base hex\n   1.5 1  1 Rx d 0\n");
    EXPECT_FALSE(relative.info.absolute);
    // at() throws if no frame was read, where an index would be undefined.
    EXPECT_EQ(relative.frames.at(0).timeMicros, 1500000);
}

TEST_F(TraceReaderInUtc, TrcFilesWithTheirColumnsAndTypes) {
    const Trace trace =
        ReadText(Format::kPeakTrc,
                 ";$FILEVERSION=2.1\r\n"
                 ";$STARTTIME=45244.5\r\n"
                 ";$COLUMNS=N,O,T,I,d,R,L,D\r\n"
                 ";   some comment\r\n"
                 "      1      1000.5 DT     0300 Rx -  8    00 11 22 33 44 55 66 77\r\n"
                 "      2      1001.000 RR 00000401 Tx -  4\r\n"
                 "      3      1002.000 ST        - Rx -  4    00 00 00 08\r\n"
                 "      4      1003.000 ER        - Rx -  5    04 00 08 00 00\r\n"
                 "      5      1004.000 EC        - Rx -  2    00 05\r\n"
                 "      6      1005.000 EV        - Rx -  0\r\n"
                 "      7      1006.000 ST        - Rx -  4    00 00 00 04\r\n");
    // The whole part counts days from 1899-12-30, with 25569 of them up to 1970. 45244 - 25569 =
    // 19675 days, and the .5 adds twelve hours.
    const std::int64_t noon = 1699963200000000;  // 2023-11-14 12:00 UTC, day 45244.5
    EXPECT_TRUE(trace.info.absolute);
    EXPECT_EQ(trace.info.start, noon);
    ASSERT_EQ(trace.frames.size(), 3u);
    // Offsets are in milliseconds: 1000.5 is 1000500 microseconds.
    EXPECT_EQ(trace.frames[0].timeMicros, noon + 1000500);
    EXPECT_EQ(trace.frames[0].channel, "1") << "no bus column: bus 1";
    EXPECT_FALSE(trace.frames[0].extended);
    EXPECT_EQ(trace.frames[0].data[7], 0x77);
    EXPECT_TRUE(trace.frames[1].remote);
    EXPECT_TRUE(trace.frames[1].extended) << "eight digits: 29 bits";
    // 0x401 would fit 11 bits, so the number of digits decides the identifier's width, not its
    // value.
    EXPECT_EQ(trace.frames[1].id, 0x401u);
    EXPECT_EQ(trace.frames[1].dlc, 4);
    EXPECT_EQ(trace.frames[1].direction, Direction::kTx);
    EXPECT_TRUE(trace.frames[2].error);
    EXPECT_EQ(trace.frames[2].dlc, 0) << "PEAK's error details are not kept";
    ASSERT_EQ(trace.info.skipped.size(), 3u);
    EXPECT_EQ(trace.info.skipped[0].kind, "status changes");
    EXPECT_EQ(trace.info.skipped[0].count, 2u);
    EXPECT_EQ(trace.info.skipped[0].firstLine, 7u);
    EXPECT_EQ(trace.info.skipped[1].kind, "error counter changes");
    EXPECT_EQ(trace.info.skipped[2].kind, "events");
    // Without $STARTTIME the offsets count from the start.
    const Trace relative =
        ReadText(Format::kPeakTrc, ";$FILEVERSION=2.1\n      1  2.001 DT 3 0001 Rx - 0\n");
    EXPECT_FALSE(relative.info.absolute);
    EXPECT_EQ(relative.frames.at(0).timeMicros, 2001);
    // With no $COLUMNS line the default layout applies, and it has a bus field, here 3.
    EXPECT_EQ(relative.frames.at(0).channel, "3");
    // Without the direction column the recorder received what it holds.
    const Trace received = ReadText(Format::kPeakTrc,
                                    ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,I,L,D\n"
                                    "      1  2.001 DT 0001 1 FF\n");
    EXPECT_EQ(received.frames.at(0).direction, Direction::kRx);
    // Without d and R the length comes right after the identifier: 1, then the single byte FF.
    EXPECT_EQ(received.frames.at(0).data[0], 0xFF);
}

}  // namespace
}  // namespace tavikcan::trace::test
