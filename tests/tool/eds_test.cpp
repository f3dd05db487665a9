// `tavikcan sdo --eds` and `tavikcan sim --node ID:EDS` with the project's EDS reader:
// names (an ambiguous one is refused with its candidates), UNICODE_STRING as text, the
// reader's warnings and refusals on stderr.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "tavikcan/sim/simulator.h"
#include "tool_process.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace tavikcan::tool::test {
namespace {

// Runs the command-line tool as a separate program against a simulator living in the test process,
// and judges it by exit code, stdout and stderr. The first test reads and writes a text object by
// name and by index, then checks the stored bytes directly in the simulated node. The second feeds
// the tool small EDS files written to a temporary folder, some readable with warnings and some
// refused, and ends with the tool's own simulator loading a sample file. Both tests must pass the
// skip check before they build a simulator.
const std::string kHexStyleEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/hex_style_encoder.eds";
// Loading this sample gives at least one warning, for the data type of object 2002, which the last
// check of the second test relies on.
const std::string kTestEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/test_device.eds";
// 0x2010 of the hex-style sample: "Zürich Ω-35 𝄞".
const std::string kLabel = "Z\xC3\xBCrich \xCE\xA9-35 \xF0\x9D\x84\x9E";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A simulator whose node 5 is made from the hex-style sample; the tool runs against it.
class EdsSimulator {
  public:
    // The node is added before the start, so it exists by the time the first tool run connects.
    // Port 0 asks for a free port, so the real number has to be taken from Port() afterwards.
    EdsSimulator() {
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        simulator_ = std::make_unique<sim::Simulator>(options);
        simulator_->AddEdsNode(5, kHexStyleEds);
        simulator_->Start();
    }
    // Appends the connection options after the caller's words, so a test passes just the command
    // and its own options. The simulator must already be running, because its actual port goes
    // into the command line.
    ToolRun Run(std::vector<std::string> args) {
        args.insert(args.end(), {"--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator_->Port()), "--timeout", "500"});
        return RunTool(args);
    }
    // Gives the test a view of the node from inside the process, so a write made by the tool can
    // be checked without trusting the tool's own read.
    sim::Node Node() { return simulator_->GetNode(5); }

  private:
    std::unique_ptr<sim::Simulator> simulator_;
};

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
#define SKIP_UNLESS_RUNNABLE() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body and ahead of any setup. In a helper it would leave just the helper.
#define SKIP_UNLESS_RUNNABLE() \
    if (!CanRunTool())         \
    GTEST_SKIP() << "the tool runner cannot start programs here"
#endif

TEST(ToolStandalone, SdoWithEdsShowsUnicodeTextAndRefusesAmbiguousNames) {
    SKIP_UNLESS_RUNNABLE();
    EdsSimulator simulator;
    // The name is typed in another case than in the EDS file. The lookup must still find it, and
    // the output must show the file's spelling, "Location label".
    auto label = simulator.Run({"sdo", "read", "5", "location LABEL", "--eds", kHexStyleEds});
    ASSERT_EQ(label.exitCode, 0) << label.err;
    EXPECT_TRUE(Contains(label.out, "0x2010:00 (Location label) = \"" + kLabel + "\""))
        << label.out;
    EXPECT_EQ(label.err, "");  // the sample has nothing to warn about

    // Without an EDS file the type has to be given by hand. The size counts UTF-16 bytes, not
    // characters: the label has 11 characters of one unit each, a space, and a last character that
    // needs a surrogate pair, so 14 units or 28 bytes.
    auto json = simulator.Run({"sdo", "read", "5", "2010", "--type", "unicode", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"value\":\"" + kLabel + "\"")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"size\":28")) << json.out;

    // The literal is split before the final "e" because a hex escape takes every hex digit that
    // follows, and "\x9Fe" would be read as one escape.
    auto write = simulator.Run({"sdo", "write", "5", "2010",
                                "Gr\xC3\xBC\xC3\x9F"
                                "e",
                                "--eds", kHexStyleEds});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    // Five characters become ten bytes, low byte first: U+00FC is stored as FC 00. The comparison
    // covers the length too, so nothing of the longer old label may remain behind the new text.
    EXPECT_EQ(simulator.Node().Read(0x2010, 0),
              (std::vector<std::uint8_t>{'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0}));
#ifndef _WIN32
    // Only a POSIX command line can carry bytes that are not UTF-8: on Windows the
    // arguments travel as UTF-16, and the runner's conversion already replaces them.
    auto invalid = simulator.Run({"sdo", "write", "5", "2010", "\xFF", "--type", "unicode"});
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_TRUE(Contains(invalid.err, "not valid UTF-8")) << invalid.err;
#endif

    // An ambiguous name is a usage error with exit code 2. The expected text includes the whole
    // candidate list, so its order and layout are checked as well.
    auto ambiguous =
        simulator.Run({"sdo", "read", "5", "Highest sub-index supported", "--eds", kHexStyleEds});
    EXPECT_EQ(ambiguous.exitCode, 2) << ambiguous.out;
    EXPECT_TRUE(Contains(ambiguous.err,
                         "'Highest sub-index supported' names 4 entries of the EDS file:\n"
                         "  1018:00  Identity object\n"
                         "  1400:00  RPDO1 communication parameter\n"
                         "  1800:00  TPDO1 communication parameter\n"
                         "  6030:00  Speed value\n"
                         "name one of them as INDEX:SUB or as \"Object.Sub\""))
        << ambiguous.err;
    // Putting the object's name before the dot picks one of the four candidates, here 1018:00, and
    // the output repeats the qualified name.
    auto qualified = simulator.Run(
        {"sdo", "read", "5", "Identity object.Highest sub-index supported", "--eds", kHexStyleEds});
    ASSERT_EQ(qualified.exitCode, 0) << qualified.err;
    EXPECT_TRUE(Contains(qualified.out, "(Identity object.Highest sub-index supported) = 4 (0x04)"))
        << qualified.out;
}

TEST(ToolStandalone, EdsWarningsAndRefusalsGoToStderr) {
    SKIP_UNLESS_RUNNABLE();
    // A folder of this run's own: other runs of the suite (other builds) may be at it too.
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("tool_eds_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    // Binary mode keeps "\n" as one byte on every platform. The temporary stream is destroyed at
    // the end of its statement, so the content is written and the file closed before the path is
    // returned to be used.
    auto write = [&](const char* name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
        return (folder / name).string();
    };
    const std::string warned = write("warned.eds", "[1000]\nDataType=0x0007\n[1001]\nbad\n");
    EdsSimulator simulator;
    auto run = simulator.Run({"sdo", "read", "5", "1000", "--eds", warned});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(
        run.err, "warning: EDS '" + warned + "': line 1: [1000]: no AccessType; taken as ro\n"))
        << run.err;
    EXPECT_TRUE(Contains(
        run.err, "warning: EDS '" + warned + "': line 4: not a key=value line; ignored: 'bad'\n"))
        << run.err;

    // The binary content is built with an explicit length of 9, since a plain C string would end
    // at the zero byte after 7 characters. The last two entries are paths handed over without
    // writing a file there.
    const struct {
        std::string path;
        const char* message;
    } refused[] = {
        {write("empty.eds", ""), "line 1: the file is empty"},
        {write("binary.eds", std::string("[1000]\n\0\x01", 9)), "line 2: binary content"},
        {folder.string(), "it is a directory, not a file"},
        {(folder / "missing.eds").string(), "no such file"},
    };
    for (const auto& c : refused) {
        auto bad = simulator.Run({"sdo", "read", "5", "1000", "--eds", c.path});
        EXPECT_EQ(bad.exitCode, 2) << c.path;
        EXPECT_TRUE(Contains(bad.err, "'" + c.path + "'")) << bad.err;
        EXPECT_TRUE(Contains(bad.err, c.message)) << bad.err;
    }
    // The checks above are all EXPECT, which carry on after a failure, so the folder is removed
    // even when one of them fails.
    std::filesystem::remove_all(folder);

    // The simulator's warnings too, without --log-frames or anything else asked.
    auto sim = RunTool(
        {"sim", "--port", "0", "--beacon-ms", "0", "--node", "9:" + kTestEds, "--duration", "1"});
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
    EXPECT_TRUE(Contains(sim.err, "warning: EDS '" + kTestEds + "': line ")) << sim.err;
    EXPECT_TRUE(Contains(sim.err, ": [2002]: DataType 0x0042 is no basic data type; skipped\n"))
        << sim.err;
}

}  // namespace
}  // namespace tavikcan::tool::test
