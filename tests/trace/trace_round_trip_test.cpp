// Our writers and readers of each format together: what a file holds comes back as it was
// written, as far as the format holds it; and a conversion between any two formats.
#include <gtest/gtest.h>

#include "tavikcan/trace/channel_numbering.h"
#include "tavikcan/trace/convert.h"
#include "trace_samples.h"

namespace tavikcan::trace::test {
namespace {

// A length mismatch ends the comparison at once, while a differing frame is reported with its
// index and the loop goes on, so one run lists each frame that changed. `context` carries the
// file's text into the message.
void ExpectFrames(const std::vector<Frame>& expected, const std::vector<Frame>& got,
                  const std::string& context) {
    // The loop indexes `expected` by the size of `got`, so equal sizes are its precondition. The
    // ASSERT leaves this helper only: the calling test continues with its own checks.
    ASSERT_EQ(got.size(), expected.size()) << context;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].SameAs(expected[i]))
            << context << ", frame " << i << ": got " << Describe(got[i]) << ", expected "
            << Describe(expected[i]);
    }
}

class EachFormat : public ::testing::TestWithParam<Format> {};

// The samples are compared after KeptBy, not as they were made, because ASC and TRC turn can0 and
// can1 into 1 and 2 and write an unknown direction as Rx.
TEST_P(EachFormat, FramesComeBackAsTheFormatHoldsThem) {
    const Format format = GetParam();
    const auto frames = SampleFrames();
    WriteReport report;
    const std::string text = WriteText(format, frames, {}, &report);
    const Trace trace = ReadText(format, text);
    std::vector<Frame> expected;
    for (const Frame& frame : frames) {
        expected.push_back(KeptBy(format, frame));
    }
    ExpectFrames(expected, trace.frames, std::string(FormatTitle(format)) + ":\n" + text);
    EXPECT_TRUE(trace.info.absolute);
    EXPECT_TRUE(trace.info.skipped.empty());
    EXPECT_EQ(report.frames, frames.size());
    // Line numbers must grow strictly from frame to frame: two frames may not claim the same line.
    for (std::size_t i = 1; i < trace.frames.size(); ++i) {
        EXPECT_GT(trace.frames[i].line, trace.frames[i - 1].line);
    }
    if (format == Format::kCandumpLog) {
        EXPECT_EQ(trace.info.start, std::nullopt);
        EXPECT_EQ(report.directionLost, 0u);
        EXPECT_TRUE(report.channels.empty());
    } else {
        // The start is the first frame's time, to the millisecond in an ASC date.
        const std::int64_t first = frames.front().timeMicros;
        // The first sample is at 1700000000123456, so an ASC start reads 1700000000123000 and a
        // TRC start keeps the last 456 microseconds. The frame times compared above are exact in
        // both, so the rounding may not shift them.
        EXPECT_EQ(trace.info.start, format == Format::kVectorAsc ? first - first % 1000 : first);
        EXPECT_EQ(report.directionLost, 1u) << "the frame of unknown direction";
        EXPECT_EQ(report.channels,
                  (std::vector<std::pair<std::string, std::string>>{{"can0", "1"}, {"can1", "2"}}));
    }
    EXPECT_EQ(report.errorDetailsLost, 0u) << "a bus error without details holds nothing more";
}

// With `absolute` off, times such as 0 and 1500 must come back unchanged and no start may be made
// up from the first frame. The last time is one day and one microsecond, which shows a wrap at
// midnight and is too large for 32 bits.
TEST_P(EachFormat, RelativeTimesStayRelative) {
    const Format format = GetParam();
    std::vector<Frame> frames = {MakeFrame(0, "can0", 0x181, {1}),
                                 MakeFrame(1500, "can0", 0x182, {2}),
                                 MakeFrame(86400000001, "can0", 0x183, {3})};
    WriterOptions options;
    options.absolute = false;
    const std::string text = WriteText(format, frames, options);
    const Trace trace = ReadText(format, text);
    ASSERT_EQ(trace.frames.size(), 3u) << text;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trace.frames[i].timeMicros, frames[i].timeMicros) << text;
    }
    // A candump log knows absolute times only: its seconds count from 1970 then.
    EXPECT_EQ(trace.info.absolute, format == Format::kCandumpLog) << text;
    EXPECT_EQ(trace.info.start, std::nullopt) << text;
}

// A suite of its own, because a parameter list belongs to the suite: tests placed here run for ASC
// and TRC without a skip for candump logs.
class FormatWithStart : public ::testing::TestWithParam<Format> {};

TEST_P(FormatWithStart, AGivenStartIsKeptAndEarlierFramesGoToIt) {
    const Format format = GetParam();
    // A whole second, so even the millisecond date of an ASC file gives back exactly this value.
    const std::int64_t start = 1700000000000000;
    // The second frame lies one microsecond before the start and follows a later one. It must keep
    // its place in the file, with its time raised to the start and counted once in `movedToStart`.
    std::vector<Frame> frames = {MakeFrame(start + 2500000, "can0", 0x181, {1}),
                                 MakeFrame(start - 1, "can0", 0x182, {2})};
    WriterOptions options;
    options.start = start;
    WriteReport report;
    const std::string text = WriteText(format, frames, options, &report);
    const Trace trace = ReadText(format, text);
    EXPECT_EQ(trace.info.start, start);
    ASSERT_EQ(trace.frames.size(), 2u);
    EXPECT_EQ(trace.frames[0].timeMicros, start + 2500000) << text;
    EXPECT_EQ(trace.frames[1].timeMicros, start) << "no time before the start: " << text;
    EXPECT_EQ(report.movedToStart, 1u);
}

// WriteText creates the writer and finishes it with no Write between. Reading the result must
// neither throw nor take a header line for a frame.
TEST_P(EachFormat, AFileWithoutFramesIsStillAFileOfItsFormat) {
    const Format format = GetParam();
    const Trace trace = ReadText(format, WriteText(format, {}));
    EXPECT_TRUE(trace.frames.empty());
}

// The format's name becomes the suffix of the test name. GoogleTest accepts only letters, digits
// and underscores there, and each name must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Trace, EachFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(FormatName(info.param)); });
// A candump log has no start time.
INSTANTIATE_TEST_SUITE_P(Trace, FormatWithStart,
                         ::testing::Values(Format::kVectorAsc, Format::kPeakTrc),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

// All nine pairs run, a format to itself included.
TEST(TraceConversion, EveryPairKeepsWhatBothFormatsHold) {
    const auto frames = SampleFrames();
    for (Format from : kFormats) {
        for (Format to : kFormats) {
            const std::string source = WriteText(from, frames);
            std::istringstream in(source);
            std::ostringstream out;
            const Conversion conversion = Convert(from, in, to, out);
            const Trace trace = ReadText(to, out.str());
            std::vector<Frame> expected;
            for (const Frame& frame : frames) {
                // The order of the two steps matters: from ASC to candump, can1 becomes 2 and then
                // can1 again, while the reverse order would end at 2.
                expected.push_back(KeptBy(to, KeptBy(from, frame)));
            }
            const std::string context =
                std::string(FormatName(from)) + " -> " + FormatName(to) + ":\n" + out.str();
            ExpectFrames(expected, trace.frames, context);
            EXPECT_EQ(conversion.target.frames, frames.size()) << context;
            EXPECT_TRUE(conversion.source.absolute) << context;
            // A candump log yields no start, so this condition also guards the dereference below.
            // From TRC to ASC the start drops from ...123456 to ...123000; from ASC it is already
            // rounded.
            if (from != Format::kCandumpLog && to != Format::kCandumpLog) {
                // An ASC date holds milliseconds.
                const std::int64_t start = *conversion.source.start;
                EXPECT_EQ(trace.info.start, to == Format::kVectorAsc ? start - start % 1000 : start)
                    << context;
            }
        }
    }
}

// SocketCAN puts the error class in the identifier and the details in the data bytes. The log
// therefore shows 20000004, the error flag 0x20000000 with class 4, and 04 as the second data
// byte. ASC and TRC must give back a plain bus error with length 0 and count one loss.
TEST(TraceConversion, ErrorFrameDetailsStayBetweenCandumpLogsOnly) {
    Frame error = ErrorFrame(1700000000000000, "can0");
    error.id = 0x004;  // controller problems
    error.dlc = 8;
    error.data[1] = 0x04;  // error warning state
    const std::string log = WriteText(Format::kCandumpLog, {error});
    EXPECT_NE(log.find("20000004#0004000000000000"), std::string::npos) << log;
    ExpectFrames({error}, ReadText(Format::kCandumpLog, log).frames, log);
    for (Format to : {Format::kVectorAsc, Format::kPeakTrc}) {
        std::istringstream in(log);
        std::ostringstream out;
        const Conversion conversion = Convert(Format::kCandumpLog, in, to, out);
        EXPECT_EQ(conversion.target.errorDetailsLost, 1u) << out.str();
        const Trace trace = ReadText(to, out.str());
        ASSERT_EQ(trace.frames.size(), 1u);
        EXPECT_TRUE(trace.frames[0].error);
        EXPECT_EQ(trace.frames[0].id, kBusErrorClass);
        EXPECT_EQ(trace.frames[0].dlc, 0);
    }
}

TEST(TraceConversion, OnlyChannelNumbersOfAscAndTrcBecomeInterfaceNames) {
    const std::string log = "(1700000000.000000) 2 181#01\n";
    for (Format from : kFormats) {
        // The lambda runs at once, and only for ASC and TRC: it first converts the log into
        // `from`, where the name "2" becomes channel number 2. Each source thus describes the same
        // frame.
        std::istringstream in(from == Format::kCandumpLog ? log : [&] {
            std::istringstream source(log);
            std::ostringstream text;
            Convert(Format::kCandumpLog, source, from, text);
            return text.str();
        }());
        std::ostringstream out;
        const Conversion conversion = Convert(from, in, Format::kCandumpLog, out);
        // An interface named "2" stays itself; channel 2 of ASC or TRC is can1.
        const std::string expected = from == Format::kCandumpLog ? "2" : "can1";
        EXPECT_EQ(ReadText(Format::kCandumpLog, out.str()).frames.at(0).channel, expected)
            << FormatName(from);
        // The report lists renamed channels: one entry for 2 to can1, none where the name passes
        // through.
        EXPECT_EQ(conversion.target.channels.size(), from == Format::kCandumpLog ? 0u : 1u);
    }
}

// The same Tx frame is written without and with the suffix. Leaving it out must be counted as a
// lost direction; the default options write T.
TEST(TraceConversion, CandumpDirectionOnlyWithTheSuffix) {
    const Frame frame = MakeFrame(1700000000000000, "can0", 0x181, {1}, Direction::kTx);
    WriterOptions plain;
    plain.candumpDirection = false;
    WriteReport report;
    const std::string text = WriteText(Format::kCandumpLog, {frame}, plain, &report);
    EXPECT_EQ(text, "(1700000000.000000) can0 181#01\n");
    EXPECT_EQ(report.directionLost, 1u);
    EXPECT_EQ(WriteText(Format::kCandumpLog, {frame}), "(1700000000.000000) can0 181#01 T\n");
}

TEST(TraceWriters, RefuseWhatTheirFormatCannotHold) {
    const std::int64_t start = 1700000000000000;
    struct Case {
        Format format;
        Frame frame;
        std::optional<std::int64_t> start;
        std::string reason;
    };
    // MakeFrame marks identifiers above 0x7FF as extended, so 0x800 is set afterwards to leave an
    // 11-bit frame with a 12-bit identifier. The length 9 below is set late in the same way,
    // without data bytes.
    Frame wide = MakeFrame(start, "can0", 0x7FF, {});
    wide.id = 0x800;
    Frame longer = MakeFrame(start, "can0", 0x100, {});
    longer.dlc = 9;
    // 1000000000000 is the first value with 13 digits. As seconds it is multiplied by 1000000,
    // which still fits 64 bits; TRC counts milliseconds, hence 1000 there. The two negative times
    // fall just before year 1 and before 1899-12-30.
    const Case cases[] = {
        {Format::kCandumpLog, wide, {}, "does not fit 11 bits"},
        {Format::kVectorAsc, longer, {}, "DLC 9 is above 8"},
        {Format::kCandumpLog,
         MakeFrame(1000000000000LL * 1000000, "can0", 0x100, {}),
         {},
         "12 digits of seconds"},
        {Format::kVectorAsc, MakeFrame(start + 1000000000000LL * 1000000, "can0", 0x100, {}), start,
         "12 digits of seconds after the start"},
        {Format::kPeakTrc, MakeFrame(start + 1000000000000LL * 1000, "can0", 0x100, {}), start,
         "12 digits of milliseconds"},
        {Format::kVectorAsc, MakeFrame(-62200000000000000, "can0", 0x100, {}), {}, "1..9999"},
        {Format::kPeakTrc, MakeFrame(-2300000000000000, "can0", 0x100, {}), {}, "1899-12-30"},
        {Format::kCandumpLog, MakeFrame(start, "can 0", 0x100, {}), {}, "holds a blank"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        WriterOptions options;
        // The offset cases need a given start, since a start taken from the frame itself would
        // make the offset zero. The date cases leave it empty so that the frame's own time becomes
        // the date that is refused.
        options.start = c.start;
        auto writer = MakeWriter(c.format, out, options);
        try {
            writer->Write(c.frame);
            ADD_FAILURE() << FormatName(c.format) << ": " << c.reason << " was written";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // Finish must still work after a refused Write, and the output must read as a file without
        // frames, so a writer has to check a frame before it puts out any of it.
        writer->Finish();
        EXPECT_TRUE(ReadText(c.format, out.str()).frames.empty())
            << "nothing of the frame written: " << out.str();
    }
}

// The calls share one numbering, so their order decides the results. A name's trailing number plus
// one is tried first: can0 gives 1, vcan3 gives 4. A bare number stands for itself. "bus" takes 3,
// the lowest free number, and the empty name takes 5 because 4 belongs to vcan3.
TEST(ChannelNumbering, NamesBecomeNumbersAsTheReferencesCount) {
    ChannelNumbering numbering;
    EXPECT_EQ(numbering.NumberOf("can0"), 1u);
    EXPECT_EQ(numbering.NumberOf("vcan3"), 4u);
    EXPECT_EQ(numbering.NumberOf("7"), 7u);
    EXPECT_EQ(numbering.NumberOf("can0"), 1u) << "the same name, the same number";
    EXPECT_EQ(numbering.NumberOf("vcan0"), 2u) << "1 is taken: the lowest free one";
    EXPECT_EQ(numbering.NumberOf("bus"), 3u);
    EXPECT_EQ(numbering.NumberOf(""), 5u);
    // The way back needs no state: a number n becomes can(n-1), other names stay, and an empty one
    // counts as channel 1.
    EXPECT_EQ(InterfaceName("1"), "can0");
    EXPECT_EQ(InterfaceName("12"), "can11");
    EXPECT_EQ(InterfaceName("vcan1"), "vcan1");
    EXPECT_EQ(InterfaceName(""), "can0");
}

// The extension counts in either case and only after the last separator, so the dot in dir.asc/run
// gives no format. The name "candump" is valid as a format name but not as an extension.
TEST(TraceFormats, NamesAndExtensions) {
    EXPECT_EQ(FormatOfPath("dir.v1/machine.LOG"), Format::kCandumpLog);
    EXPECT_EQ(FormatOfPath("C:\\traces\\run.asc"), Format::kVectorAsc);
    EXPECT_EQ(FormatOfPath("run.Trc"), Format::kPeakTrc);
    EXPECT_EQ(FormatOfPath("run.txt"), std::nullopt);
    EXPECT_EQ(FormatOfPath("dir.asc/run"), std::nullopt);
    EXPECT_EQ(FormatOfPath("run.candump"), std::nullopt);
    EXPECT_EQ(ParseFormatName("candump"), Format::kCandumpLog);
    EXPECT_EQ(ParseFormatName("ASC"), Format::kVectorAsc);
    EXPECT_EQ(ParseFormatName("blf"), std::nullopt);
}

}  // namespace
}  // namespace tavikcan::trace::test
