// `tavikcan convert`: formats by extension or option, `-` for standard input and output,
// the summary of what the target could not hold, and a bad line that leaves OUT alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tavikcan/trace/reader.h"
#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool's convert command on one short candump log and checks its exit code, its two
// output streams and the file it wrote. A test puts its input into the fixture's folder, runs the
// tool, then reads the result back as text or through the trace reader. The lines of kLog differ
// in what a target can lose: a data frame with a direction, a remote frame without one, and an
// error frame with detail bytes. The counts expected below follow from these lines, so a change
// here has to be carried into the tests.
const std::string kLog =
    "(1700000000.123456) can0 123#DEADBEEF T\n"
    "(1700000000.223456) can1 12345678#R4\n"
    "(1700000001.000000) can0 20000004#0004000000000000 R\n";

class ToolConvertTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp; GoogleTest then leaves out the test body but still calls
    // TearDown, which passes on a folder path that is still empty.
    void SetUp() override {
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        folder = MakeTestFolder("tavikcan_convert_");
    }
    void TearDown() override { RemoveTestFolder(folder); }

    std::string Path(const std::string& name) const { return Utf8(folder / name); }
    // Binary mode keeps the line ends as given on Windows too. The temporary stream closes at the
    // end of the statement, so the text is in the file before the tool starts.
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // failed comparison.
    std::string Read(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
};

// Reading the output through the library lets a test check frames field by field, whatever the
// column layout of the format.
trace::Trace Parse(trace::Format format, const std::string& text) {
    std::istringstream in(text);
    return trace::ReadAll(format, in);
}

TEST_F(ToolConvertTest, ByExtensionWithASummaryOfWhatChanged) {
    Write("in.log", kLog);
    const ToolRun run = RunTool({"convert", Path("in.log"), Path("out.asc")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "converted 3 frames from " + Path("in.log") +
                                      " (candump log) to " + Path("out.asc") + " (Vector ASC)\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "  channels: can0 -> 1, can1 -> 2\n")) << run.out;
    // This is the remote frame on can1, the one line of kLog without a T or R at its end.
    EXPECT_TRUE(Contains(run.out, "  direction: 1 frame without one in")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  error frames: 1 written without their details")) << run.out;
    const trace::Trace asc = Parse(trace::Format::kVectorAsc, Read("out.asc"));
    ASSERT_EQ(asc.frames.size(), 3u) << Read("out.asc");
    // 1700000000.223456 s in microseconds: the absolute time has to survive ASC to the last digit.
    EXPECT_EQ(asc.frames[1].timeMicros, 1700000000223456);
    EXPECT_TRUE(asc.frames[1].remote);
    EXPECT_EQ(asc.frames[1].dlc, 4);
    EXPECT_EQ(asc.frames[1].channel, "2");
    EXPECT_TRUE(asc.frames[2].error);

    // And back, with the format named.
    const ToolRun back = RunTool({"convert", Path("out.asc"), Path("back.txt"), "--to", "log"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(Contains(back.out, "  interfaces: 1 -> can0, 2 -> can1\n")) << back.out;
    // What the round trip costs: the second frame has gained an R, and the error frame returns
    // with another id, no data and no direction.
    EXPECT_EQ(Read("back.txt"),
              "(1700000000.123456) can0 123#DEADBEEF T\n"
              "(1700000000.223456) can1 12345678#R4 R\n"
              "(1700000001.000000) can0 20000080#\n");
}

TEST_F(ToolConvertTest, StandardInputAndOutput) {
    const ToolRun run =
        RunToolWithInput({"convert", "-", "-", "--from", "log", "--to", "trc"}, kLog);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file on stdout, the summary on stderr.
    const trace::Trace trc = Parse(trace::Format::kPeakTrc, run.out);
    ASSERT_EQ(trc.frames.size(), 3u) << run.out;
    EXPECT_EQ(trc.frames[0].direction, trace::Direction::kTx);
    EXPECT_TRUE(Contains(run.err,
                         "converted 3 frames from standard input (candump log) to "
                         "standard output (PEAK TRC 2.1)"))
        << run.err;

    const ToolRun plain = RunToolWithInput(
        {"convert", "-", "-", "--from", "log", "--to", "log", "--no-direction"}, kLog);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), "(1700000000.123456) can0 123#DEADBEEF");
    // Two, not three: the remote frame had no direction to leave out.
    EXPECT_TRUE(Contains(plain.err, "direction: left out of 2 frames (--no-direction)"))
        << plain.err;
}

TEST_F(ToolConvertTest, JsonSummary) {
    Write("in.log", kLog);
    const ToolRun run = RunTool({"convert", Path("in.log"), Path("out.trc"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // parse throws on anything besides one JSON document, so a stray summary line on stdout would
    // fail the test.
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["frames"], 3);
    EXPECT_EQ(json["from"]["format"], "log");
    EXPECT_EQ(json["to"]["format"], "trc");
    EXPECT_EQ(json["absoluteTimes"], true);
    EXPECT_EQ(json["channels"][1]["from"], "can1");
    EXPECT_EQ(json["channels"][1]["to"], "2");
    EXPECT_EQ(json["directionLost"], 1);
    EXPECT_EQ(json["errorDetailsLost"], 1);
}

TEST_F(ToolConvertTest, RefusalsLeaveTheOutputAsItWas) {
    // One hex digit is no whole byte. The bad line comes after three good ones, so the refusal
    // happens when frames have already been read.
    Write("bad.log", kLog + "(1700000002.000000) can0 123#0\n");
    Write("out.asc", "what was there\n");
    const ToolRun bad = RunTool({"convert", Path("bad.log"), Path("out.asc")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(Contains(bad.err, "tavikcan: error: '" + Path("bad.log") +
                                      "' (candump log): line 4: bad data '0' (pairs of hex "
                                      "digits); '" +
                                      Path("out.asc") + "' left as it was"))
        << bad.err;
    EXPECT_EQ(Read("out.asc"), "what was there\n");

    struct Usage {
        std::vector<std::string> args;
        std::string message;
    };
    // No in.log or in.txt exists in this test's folder, so these refusals must come before the
    // input is opened; a file that cannot be read gives exit code 1, as below.
    const Usage usages[] = {
        {{"convert", "-", Path("x.asc")}, "cannot tell the format of '-'"},
        {{"convert", Path("in.txt"), Path("x.asc")}, "give --from log|asc|trc"},
        {{"convert", Path("in.log"), Path("x.blf")}, "give --to log|asc|trc"},
        {{"convert", Path("in.log"), Path("x.asc"), "--to", "blf"}, "unknown format 'blf'"},
        {{"convert", Path("in.log"), "-", "--to", "asc", "--json"}, "OUT cannot be -"},
        {{"convert", Path("in.log"), Path("x.asc"), "--no-direction"}, "for a candump log"},
        {{"convert", Path("in.log"), Path("x.asc"), "--bridge", "127.0.0.1"},
         "does not take --bridge"},
    };
    for (const Usage& usage : usages) {
        const ToolRun run = RunTool(usage.args);
        EXPECT_EQ(run.exitCode, 2) << usage.message << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, usage.message)) << run.err;
    }
    const ToolRun missing = RunTool({"convert", Path("none.log"), Path("x.asc")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "cannot read '" + Path("none.log") + "'")) << missing.err;
    // x.asc was OUT in refused commands above as well as in this one, so the check covers them
    // together.
    EXPECT_FALSE(fs::exists(folder / "x.asc"));
}

}  // namespace
}  // namespace tavikcan::tool::test
