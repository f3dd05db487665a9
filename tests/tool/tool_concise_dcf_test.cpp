// `tavikcan dcf compile` and `dcf apply --concise` against the simulator: a DCF compiled
// and applied to a fresh node leaves nothing to differ from the DCF (each shipped EDS file,
// a PDO moved and remapped among the values); malformed concise files are refused with
// why before the node is touched; the first write the node refuses ends the apply with its
// exit code; dry runs, standard streams, JSON and the command-line refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tavikcan/sim/simulator.h"
#include "test_folder.h"
#include "tool_process.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace tavikcan::tool::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

const fs::path kEdsDir = TAVIKCAN_SIM_EDS_DIR;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

json Parse(const std::string& out) {
    try {
        return json::parse(out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << out;
        return json();
    }
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A concise DCF of `entries` (index, subindex, data), written out byte by byte as the
// format has it, independently of the library's encoder.
Bytes Concise(const std::vector<std::tuple<std::uint16_t, std::uint8_t, Bytes>>& entries) {
    Bytes out;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 4);
    for (const auto& [index, subindex, data] : entries) {
        put(index, 2);
        put(subindex, 1);
        put(static_cast<std::uint32_t>(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

class ConciseDcfToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
#endif
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        // A name of its own: other builds may run the same tests at the same time.
        folder_ = MakeTestFolder("tavikcan_concise_tool_");
    }
    void TearDown() override {
        RemoveTestFolder(folder_);
    }

    // A simulator with node 7 made from `eds`.
    std::unique_ptr<sim::Simulator> StartSimulator(const fs::path& eds) {
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        auto simulator = std::make_unique<sim::Simulator>(options);
        simulator->AddEdsNode(7, eds.string());
        simulator->Start();
        return simulator;
    }

    ToolRun Run(const sim::Simulator& simulator, std::vector<std::string> args) {
        args.insert(args.end(), {"--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator.Port()), "--timeout", "500"});
        return RunTool(args);
    }
    std::string Path(const std::string& name) const {
        return (folder_ / name).string();
    }
    // The I/O device's EDS, copied into the test's folder: a Windows program (under Wine
    // at least) takes the source tree's POSIX path, given as an argument of its own, for
    // no argument at all.
    std::string IoEds() const {
        const fs::path copy = folder_ / "io_device_401.eds";
        fs::copy_file(kEdsDir / "io_device_401.eds", copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }
    std::string WriteFile(const std::string& name, const Bytes& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }

    fs::path folder_;
};

// Each shipped EDS file as node 7 with values changed (TPDO1 of the I/O device moved to
// another COB-ID and remapped): saved as a DCF, compiled, applied as a concise DCF to a
// fresh node of the same file; `dcf diff` then finds every value of the DCF on the node.
TEST_F(ConciseDcfToolTest, CompiledAppliedAndReadBackGivesTheDcfsValues) {
    struct Change {
        std::uint16_t index;
        std::uint8_t subindex;
        Bytes bytes;
    };
    const std::map<std::string, std::vector<Change>> changes = {
        {"hex_style_encoder.eds", {{0x1017, 0, {0xD2, 0x04}}, {0x2000, 0, {0x00, 0x3B, 0x0A}}}},
        {"io_device_401.eds",
         {{0x1017, 0, {0xD2, 0x04}},
          {0x2100, 0, {42, 0}},
          {0x1800, 1, {0x97, 0x01, 0x00, 0x00}},  // 0x197: not the EDS's $NODEID+0x180
          {0x1800, 5, {0x64, 0x00}},
          {0x1A00, 0, {1}},
          {0x1A00, 1, {0x10, 0x00, 0x00, 0x21}}}},  // 0x2100:00, 16 bits
        {"test_device.eds", {{0x1017, 0, {0xD2, 0x04}}, {0x2000, 0, {0xF9, 0xFF}}}},
    };
    std::size_t files = 0;
    for (const auto& file : fs::directory_iterator(kEdsDir)) {
        if (file.path().extension() != ".eds")
            continue;
        ++files;
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        const std::string dcf = Path(name + ".dcf");
        const std::string concise = Path(name + ".bin");
        {
            auto original = StartSimulator(file.path());
            sim::Node node = original->GetNode(7);
            for (const Change& change : changes.at(name))
                node.Write(change.index, change.subindex, change.bytes);
            const ToolRun save = Run(
                *original, {"dcf", "save", "7", dcf, "--eds", file.path().string(), "--domains"});
            ASSERT_EQ(save.exitCode, 0) << save.out << save.err;
        }
        const ToolRun compile = RunTool({"dcf", "compile", dcf, concise});
        ASSERT_EQ(compile.exitCode, 0) << compile.out << compile.err;
        EXPECT_TRUE(Contains(compile.out, "left out 0x1000:00  read-only")) << compile.out;
        const Bytes bytes = ReadBytes(concise);
        EXPECT_TRUE(Contains(compile.out, ", " + std::to_string(bytes.size()) + " bytes, "))
            << compile.out;

        auto fresh = StartSimulator(file.path());
        const ToolRun differs = Run(*fresh, {"dcf", "diff", "7", dcf});
        EXPECT_EQ(differs.exitCode, 1) << "the changed values differ on a fresh node\n"
                                       << differs.out;
        const ToolRun apply = Run(*fresh, {"dcf", "apply", "7", "--concise", concise});
        ASSERT_EQ(apply.exitCode, 0) << apply.out << apply.err;
        EXPECT_TRUE(Contains(apply.out, ", failed 0, not tried 0\n")) << apply.out;
        const ToolRun diff = Run(*fresh, {"dcf", "diff", "7", dcf});
        EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
        EXPECT_TRUE(Contains(diff.out, ", differing 0, lacking 0, unreadable 0,")) << diff.out;
        if (name == "io_device_401.eds") {
            sim::Node node = fresh->GetNode(7);
            EXPECT_EQ(node.ReadUnsigned(0x1800, 1), 0x197u);
            EXPECT_EQ(node.ReadUnsigned(0x1A00, 1), 0x21000010u);
            // The PDO procedure's order: invalidated at the node's own COB-ID first.
            EXPECT_TRUE(Contains(apply.out,
                                 "  write  0x1800:01 = 0x80000187\n"
                                 "  write  0x1A00:00 = 0x00\n"))
                << apply.out;
        }
    }
    EXPECT_EQ(files, changes.size());
}

// OUT - gives the same bytes on stdout, with the summary on stderr; --json lists entries
// and what was left out; --node gives $NODEID for an EDS, which has no NodeID.
TEST_F(ConciseDcfToolTest, CompileToStdoutAndJson) {
    const std::string eds = IoEds();
    const ToolRun file =
        RunTool({"dcf", "compile", eds, Path("a.bin"), "--node", "9", "--defaults"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const Bytes bytes = ReadBytes(Path("a.bin"));
    // The runner reads "\r\n" back as "\n" on Windows: the comparison below needs none.
    const Bytes lineEnd = {'\r', '\n'};
    ASSERT_EQ(std::search(bytes.begin(), bytes.end(), lineEnd.begin(), lineEnd.end()), bytes.end());
    const ToolRun piped = RunTool({"dcf", "compile", eds, "-", "--node", "9", "--defaults"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), bytes);
    EXPECT_TRUE(Contains(piped.err, "as a concise DCF to stdout ($NODEID is 9)")) << piped.err;

    const ToolRun listed =
        RunTool({"dcf", "compile", eds, Path("b.bin"), "--node", "9", "--defaults", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const json document = Parse(listed.out);
    EXPECT_EQ(ReadBytes(Path("b.bin")), bytes);
    EXPECT_EQ(document["summary"]["bytes"], bytes.size());
    ASSERT_EQ(document["entries"].size(), document["summary"]["entries"]);
    json emcy;
    for (const json& entry : document["entries"])
        if (entry["index"] == "0x1014")
            emcy = entry;
    EXPECT_EQ(emcy["data"], "89 00 00 00") << "$NODEID+0x80 for node 9";
    bool readOnly = false;
    for (const json& left : document["leftOut"])
        readOnly = readOnly || (left["index"] == "0x1018" && left["reason"] == "read-only");
    EXPECT_TRUE(readOnly) << document["leftOut"].dump();
}

// Refused before the node is touched, each with why: concise files that do not hold
// together, and command lines that do not fit.
TEST_F(ConciseDcfToolTest, MalformedFilesAndCommandLinesAreRefused) {
    const std::string eds = IoEds();
    auto simulator = StartSimulator(eds);
    const Bytes good = Concise({{0x1017, 0, {0xF4, 0x01}}});
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes countTwo = good;
    countTwo[0] = 2;
    Bytes cut = good;
    cut.pop_back();
    const std::string dcfForNode5 = WriteFile("node5.dcf", [] {
        const std::string text =
            "[DeviceComissioning]\nNodeID=5\n[1014]\nDataType=0x0007\nAccessType=rw\n"
            "ParameterValue=0x85\n";
        return Bytes(text.begin(), text.end());
    }());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"bytes after the last entry",
         {"dcf", "apply", "7", WriteFile("trailing.bin", trailing), "--concise"},
         "is no concise DCF: 1 byte after the last of its 1 entry"},
        {"a count that does not match",
         {"dcf", "apply", "7", WriteFile("count.bin", countTwo), "--concise"},
         "is no concise DCF: it counts 2 entries"},
        {"data cut short",
         {"dcf", "apply", "7", WriteFile("cut.bin", cut), "--concise"},
         "(0x1017:00) gives 2 bytes of data, but the file ends 1 byte after its head"},
        {"an empty file",
         {"dcf", "apply", "7", WriteFile("empty.bin", {}), "--concise"},
         "0 bytes, shorter than the number of entries"},
        {"a missing file", {"dcf", "apply", "7", Path("missing.bin"), "--concise"}, "no such file"},
        {"--defaults with --concise",
         {"dcf", "apply", "7", WriteFile("good.bin", good), "--concise", "--defaults"},
         "--defaults is for a DCF"},
        {"an EDS without --node", {"dcf", "compile", eds, Path("x.bin")}, "--node N"},
        {"another node's fixed COB-IDs",
         {"dcf", "compile", dcfForNode5, Path("x.bin"), "--node", "7"},
         "was made for node 5"},
        {"OUT - with --json",
         {"dcf", "compile", dcfForNode5, "-", "--json"},
         "OUT - puts the concise DCF on stdout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = Run(*simulator, c.args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
    }
    EXPECT_FALSE(fs::exists(Path("x.bin")));
    EXPECT_EQ(simulator->GetNode(7).SdoRequestsReceived(), 0u);

    // What the fixed COB-IDs refusal lets through on request.
    const ToolRun other =
        RunTool({"dcf", "compile", dcfForNode5, Path("x.bin"), "--node", "7", "--other-node"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(ReadBytes(Path("x.bin")), Concise({{0x1014, 0, {0x85, 0, 0, 0}}}));
}

// The first write the node refuses ends the apply: the entries after it are not tried and
// the exit code is that of an abort; the same in JSON. A dry run lists every entry and
// leaves the node alone; standard input serves as the file.
TEST_F(ConciseDcfToolTest, StopsAtTheFirstRefusalAndDryRunsTouchNothing) {
    auto simulator = StartSimulator(kEdsDir / "io_device_401.eds");
    sim::Node node = simulator->GetNode(7);
    const Bytes bytes = Concise({{0x1017, 0, {0xF4, 0x01}},
                                 {0x1000, 0, {0, 0, 0, 0}},  // read-only
                                 {0x1017, 0, {0xBC, 0x02}},
                                 {0x2000, 0, Bytes(40, 0xAB)}});
    const std::string file = WriteFile("refused.bin", bytes);

    const ToolRun dry = Run(*simulator, {"dcf", "apply", "7", file, "--concise", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(Contains(dry.out, "  write  0x1000:00 = 0x00000000\n")) << dry.out;
    EXPECT_TRUE(Contains(dry.out,
                         "  write  0x2000:00 = AB AB AB AB AB AB AB AB AB AB AB AB AB "
                         "AB AB AB ... (40 bytes)\n"))
        << dry.out;
    EXPECT_TRUE(Contains(dry.out, "would write 4 entries (dry run")) << dry.out;
    EXPECT_EQ(node.SdoRequestsReceived(), 0u);

    const ToolRun apply = Run(*simulator, {"dcf", "apply", "7", "--concise", file});
    EXPECT_EQ(apply.exitCode, 6) << apply.out << apply.err;
    EXPECT_TRUE(Contains(apply.out, "  FAILED 0x1000:00 = 0x00000000: abort 0x06010002"))
        << apply.out;
    EXPECT_TRUE(Contains(apply.out, "node 7 refused it: the 2 entries after it were not tried"))
        << apply.out;
    EXPECT_TRUE(Contains(apply.out, "written 1, failed 1, not tried 2\n")) << apply.out;
    EXPECT_EQ(node.ReadUnsigned(0x1017, 0), 500u);

    node.WriteUnsigned(0x1017, 0, 1000);
    ToolProcess piped(TAVIKCAN_TOOL_PATH,
                      {"dcf", "apply", "7", "-", "--concise", "--json", "--bridge", "127.0.0.1",
                       "--port", std::to_string(simulator->Port()), "--timeout", "500"},
                      {}, std::string(bytes.begin(), bytes.end()));
    const ToolRun run = piped.Finish();
    EXPECT_EQ(run.exitCode, 6) << run.err;
    const json document = Parse(run.out);
    std::vector<std::string> actions;
    for (const json& entry : document["entries"])
        actions.push_back(entry["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"write", "failed", "not tried", "not tried"}));
    EXPECT_TRUE(Contains(document["entries"][1]["error"], "abort 0x06010002"));
    EXPECT_EQ(document["summary"]["written"], 1);
    EXPECT_EQ(document["summary"]["notTried"], 2);
    EXPECT_EQ(document["exitCode"], 6);
    EXPECT_EQ(node.ReadUnsigned(0x1017, 0), 500u);
}

}  // namespace
}  // namespace tavikcan::tool::test
