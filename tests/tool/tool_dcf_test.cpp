// `tavikcan dcf save` and `dcf diff` against the simulator: the built-in device (node 5,
// described by io_device_401.eds) and devices made from the shipped EDS files. A saved DCF
// reads back to what the node holds, applied to a fresh node it leaves nothing to differ;
// what cannot be read or written is listed; differences, missing objects and a silent node
// give their exit codes, in text and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/value.h"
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

// Runs dcf save, diff and apply against a simulator inside the test program and checks exit codes,
// listings and the saved file. The expected values come from outside the tool: a test reads or
// writes the simulated node directly and reads the DCF with the library's EDS reader. A simulator
// gets its nodes and is started first, since the command line needs its port. The exit codes
// expected here are 0 for success or no difference, 1 for differences, 2 for bad values or refused
// options, and 5 for a node that does not answer.
const fs::path kEdsDir = TAVIKCAN_SIM_EDS_DIR;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ADD_FAILURE records the error without ending the test. The caller gets a null value, and looking
// up a key in that const null throws, so the test stops there with the output already logged.
json Parse(const std::string& out) {
    try {
        return json::parse(out);  // strict: one document, valid UTF-8
    } catch (const json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << out;
        return json();
    }
}

// Binary mode keeps the line ends of the file, so text appended to a shipped EDS leaves the
// original part unchanged.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Port 0 lets the system pick a free port, which Run asks for afterwards through Port(). The nodes
// are added before Start. The tests name the bridge with --bridge, so none of them relies on
// beacons. The simulator belongs to the caller and lasts as long as the returned pointer.
std::unique_ptr<sim::Simulator> StartSimulator(
    const std::function<void(sim::Simulator&)>& addNodes) {
    sim::SimulatorOptions options;
    options.port = 0;
    options.beacon_interval = std::chrono::milliseconds(0);
    auto simulator = std::make_unique<sim::Simulator>(options);
    addNodes(*simulator);
    simulator->Start();
    return simulator;
}

class DcfTest : public ::testing::Test {
  protected:
    // Each skip returns from SetUp at once. TearDown still runs then, with folder_ an empty path.
    void SetUp() override {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
#endif
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        // A name of its own: other builds may run the same tests at the same time.
        folder_ = MakeTestFolder("tavikcan_dcf_");
    }
    void TearDown() override {
        RemoveTestFolder(folder_);
    }

    // The arguments are taken by value, so the options added here do not reach the caller's list.
    // The timeout of 500 ms keeps the tests of a silent node short.
    ToolRun Run(const sim::Simulator& simulator, std::vector<std::string> args) {
        args.insert(args.end(), {"--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator.Port()), "--timeout", "500"});
        return RunTool(args);
    }
    std::string Path(const std::string& name) const {
        return (folder_ / name).string();
    }
    // The stream is closed before the path is returned, so the result can go straight into a
    // command line.
    std::string WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return Path(name);
    }

    fs::path folder_;
};

// Every entry of `eds` the save reads has the node's value as ParameterValue in `dcf`
// (node `id`, $NODEID resolved), or is listed in `listing` as skipped or failed.
void ExpectNodesValues(const eds::EdsFile& eds, const eds::EdsFile& dcf, sim::Node node,
                       const std::string& listing) {
    std::size_t saved = 0;
    // The loop goes over the EDS and not the DCF, so an entry that the save dropped altogether is
    // noticed as well.
    for (const auto& [index, object] : eds.objects) {
        for (const auto& [subindex, described] : object.subs) {
            char where[32];
            // The same form as in the tool's listing, for example 0x1017:00, because the text is
            // also searched for there.
            std::snprintf(where, sizeof where, "0x%04X:%02X", index, subindex);
            SCOPED_TRACE(where);
            const eds::SubObject* entry = dcf.Find(index, subindex);
            // An ASSERT in a helper returns from the helper only; the calling test goes on after
            // it.
            ASSERT_NE(entry, nullptr);
            if (!entry->parameter_value) {
                EXPECT_TRUE(Contains(listing, std::string("  ") + where))
                    << "neither saved nor listed:\n"
                    << listing;
                continue;
            }
            ++saved;
            // The comparison is made in bytes, so it does not matter whether the file writes a
            // number in decimal or hex. The node id resolves formulas: $NODEID+0x80 gives 0x87 for
            // node 7.
            EXPECT_EQ(eds::EncodeValue(entry->data_type, entry->parameter_value->text, node.Id()),
                      node.Read(index, subindex))
                << entry->parameter_value->text;
        }
    }
    // The comma closes the number: without it, "saved 5" would also be found in "saved 50".
    EXPECT_TRUE(Contains(listing, "saved " + std::to_string(saved) + ",")) << listing;
}

// Each shipped EDS file as a node, some of its values changed: saved, read back by the
// reader to the node's values; applied to a fresh node of the same file, nothing differs.
TEST_F(DcfTest, SavedDcfReadsBackAndAppliedToAFreshNodeLeavesNoDifference) {
    // Bytes go to the node as they stand in its object, numbers with the low byte first.
    struct Change {
        std::uint16_t index;
        std::uint8_t subindex;
        Bytes bytes;
    };
    // Keyed by file name, and every .eds file in the folder needs an entry, since changes.at
    // throws for a name it does not find. D2 04 is 0x04D2, or 1234, and F9 FF is -7 as an
    // INTEGER16. The UTF-16 text has a semicolon, a blank and an equals sign, characters that
    // carry meaning in an INI line and so test how the value is written and read back.
    const std::map<std::string, std::vector<Change>> changes = {
        {"hex_style_encoder.eds",
         {{0x1017, 0, {0xD2, 0x04}},
          {0x2000, 0, {0x00, 0x3B, 0x0A, 0xFF}},                     // any bytes, a domain
          {0x2010, 0, {'G', 0, 0xFC, 0, ';', 0, ' ', 0, '=', 0}}}},  // UTF-16
        {"io_device_401.eds", {{0x1017, 0, {0xD2, 0x04}}, {0x2100, 0, {42, 0}}}},
        {"test_device.eds",
         {{0x1017, 0, {0xD2, 0x04}},
          {0x2000, 0, {0xF9, 0xFF}},
          {0x2003, 0, {0xCD, 0xCC, 0xCC, 0x3D}}}},
    };
    std::size_t files = 0;
    for (const auto& file : fs::directory_iterator(kEdsDir)) {
        if (file.path().extension() != ".eds")
            continue;
        ++files;
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        const std::string edsPath = file.path().string();
        const eds::EdsFile eds = eds::ReadEdsFile(file.path());
        // The EDS name is part of the DCF name, so the files of the loop do not overwrite each
        // other.
        const std::string dcfPath = Path("node7_" + name + ".dcf");
        {
            // The block ends this simulator before the fresh one starts. Only the DCF carries the
            // changed values across.
            auto original = StartSimulator([&](sim::Simulator& s) { s.AddEdsNode(7, edsPath); });
            sim::Node node = original->GetNode(7);
            for (const Change& change : changes.at(name))
                node.Write(change.index, change.subindex, change.bytes);
            // Without --domains a domain such as 0x2000 of the encoder would be skipped, and its
            // changed bytes would not reach the file.
            const ToolRun save =
                Run(*original, {"dcf", "save", "7", dcfPath, "--eds", edsPath, "--domains"});
            ASSERT_EQ(save.exitCode, 0) << save.out << save.err;
            const eds::EdsFile dcf = eds::ReadEdsFile(dcfPath);
            // The message after << is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(dcf.warnings.Empty()) << dcf.warnings.Lines().front();
            ASSERT_TRUE(dcf.commissioning);
            EXPECT_EQ(dcf.commissioning->node_id, 7);
            EXPECT_EQ(dcf.commissioning->baud_rate, 500u) << "the bridge's configuration";
            ExpectNodesValues(eds, dcf, node, save.out);
        }
        auto fresh = StartSimulator([&](sim::Simulator& s) { s.AddEdsNode(7, edsPath); });
        // This diff has to find something. If the fresh node already matched, the clean diff after
        // the apply would prove nothing.
        const ToolRun before = Run(*fresh, {"dcf", "diff", "7", dcfPath});
        EXPECT_EQ(before.exitCode, 1) << "the changed values differ on a fresh node\n"
                                      << before.out << before.err;
        const ToolRun apply = Run(*fresh, {"dcf", "apply", "7", dcfPath});
        EXPECT_EQ(apply.exitCode, 0) << apply.out << apply.err;
        const ToolRun diff = Run(*fresh, {"dcf", "diff", "7", dcfPath});
        EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
        // The exit code alone would not show which count was off, so the summary is checked too.
        EXPECT_TRUE(Contains(diff.out, ", differing 0, lacking 0, unreadable 0,")) << diff.out;
    }
    // Catches a table entry whose file is gone, and a folder without any EDS files, where the loop
    // would pass without testing anything.
    EXPECT_EQ(files, changes.size());
}

// The built-in device against its description: saved, the same; a value changed
// afterwards shows with its name and both values. The bit rate comes from the bus when it
// is timed, else from the bridge's configuration.
TEST_F(DcfTest, BuiltInDeviceSavedAndCompared) {
    // Inputs that went on changing could differ between the save and the later diff, or between
    // the save and the direct reads in ExpectNodesValues.
    auto simulator =
        StartSimulator([](sim::Simulator& s) { s.AddDefaultNode(5).SetInputsChanging(false); });
    const std::string eds = (kEdsDir / "io_device_401.eds").string();
    const std::string dcf = Path("node5.dcf");
    struct Case {
        std::uint32_t bitRate;  // 0: untimed
        const char* baudrate;
    };
    for (const Case& c :
         {Case{0, "from the bridge's configuration"}, Case{250000, "from the bus"}}) {
        SCOPED_TRACE(c.bitRate);
        simulator->SetBitRate(c.bitRate);
        const ToolRun save = Run(*simulator, {"dcf", "save", "5", dcf, "--eds", eds, "--domains"});
        ASSERT_EQ(save.exitCode, 0) << save.out << save.err;
        EXPECT_TRUE(Contains(save.out, std::string("kbit/s, ") + c.baudrate)) << save.out;
        const eds::EdsFile file = eds::ReadEdsFile(dcf);
        // The simulator takes bit/s while the DCF holds kbit/s: 250000 becomes 250. An untimed bus
        // gives the 500 of the bridge's configuration.
        EXPECT_EQ(file.commissioning->baud_rate, c.bitRate == 0 ? 500u : 250u);
        const std::size_t buffer = simulator->GetNode(5).Read(0x2000, 0).size();
        // Makes sure the object is a long one, far beyond the four bytes that fit into a single
        // SDO answer.
        EXPECT_GT(buffer, 1000u);
        // Two hex digits for each byte and nothing else, so there is no prefix or separator in the
        // text.
        EXPECT_EQ(file.Find(0x2000, 0)->parameter_value->text.size(), 2 * buffer)
            << "the data buffer, in hex";
        ExpectNodesValues(eds::ReadEdsFile(eds), file, simulator->GetNode(5), save.out);
    }
    // The second pass of the loop wrote the file last, so the diffs below compare with the save
    // made at 250 kbit/s.
    simulator->SetBitRate(0);
    const ToolRun same = Run(*simulator, {"dcf", "diff", "5", dcf});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;

    // The write goes directly into the simulated node, so the file keeps 1000 while the node now
    // holds 1500.
    simulator->GetNode(5).WriteUnsigned(0x1017, 0, 1500);
    const ToolRun changed = Run(*simulator, {"dcf", "diff", "5", dcf});
    EXPECT_EQ(changed.exitCode, 1) << changed.out << changed.err;
    EXPECT_TRUE(Contains(changed.out,
                         "  differs    0x1017:00  Producer heartbeat time: file 1000 "
                         "(0x03E8), node 1500 (0x05DC)\n"))
        << changed.out;
    EXPECT_TRUE(Contains(changed.out, "differing 1, lacking 0, unreadable 0")) << changed.out;
    // From here on the name json means this run and hides the alias for the JSON type, which is
    // why the document is declared with auto.
    const ToolRun json = Run(*simulator, {"dcf", "diff", "5", dcf, "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto document = Parse(json.out);
    ASSERT_EQ(document["differences"].size(), 1u) << json.out;
    EXPECT_EQ(document["differences"][0]["index"], "0x1017");
    EXPECT_EQ(document["differences"][0]["name"], "Producer heartbeat time");
    EXPECT_EQ(document["differences"][0]["kind"], "differs");
    // JSON gives the values as numbers, while the index stays a hex string.
    EXPECT_EQ(document["differences"][0]["file"], 1000);
    EXPECT_EQ(document["differences"][0]["node"], 1500);
    EXPECT_EQ(document["summary"]["differing"], 1);
    EXPECT_EQ(document["exitCode"], 1);
}

// What cannot be saved is listed with the reason and the file has no ParameterValue for
// it: an object the node lacks (the EDS describes one more), a string no DCF line holds.
TEST_F(DcfTest, FailingObjectsAreListedAndNotSaved) {
    // The node is made from the shipped file, and only the tool gets the longer EDS written below.
    // That is how 0x2100 comes to be described but absent.
    auto simulator =
        StartSimulator([](sim::Simulator& s) { s.AddEdsNode(7, kEdsDir / "test_device.eds"); });
    // The two zero bytes at the end are part of the value. They cannot stand in a line of text, so
    // the read succeeds and the writing of the entry fails.
    simulator->GetNode(7).Write(0x1008, 0, {'T', 'T', '-', '1', 0, 0});
    const std::string eds =
        WriteFile("device.eds", ReadText(kEdsDir / "test_device.eds") +
                                    "\n[2100]\nParameterName=Absent\nDataType=0x0007\n"
                                    "AccessType=rw\nDefaultValue=0\n");
    const std::string dcf = Path("node7.dcf");
    const ToolRun save = Run(*simulator, {"dcf", "save", "7", dcf, "--eds", eds});
    // Entries that fail do not make the save fail: the exit code stays 0 and the listing tells of
    // them.
    ASSERT_EQ(save.exitCode, 0) << save.out << save.err;
    EXPECT_TRUE(Contains(save.out,
                         "  FAILED   0x2100:00  abort 0x06020000 (object does not exist "
                         "in the object dictionary)  Absent\n"))
        << save.out;
    EXPECT_TRUE(Contains(save.out,
                         "  FAILED   0x1008:00  its value (54 54 2D 31 00 00) cannot be "
                         "written: the text holds the control character 0x00 (NUL)"))
        << save.out;
    EXPECT_TRUE(Contains(save.out, "  skip     0x2001:00  a domain (--domains reads them)"))
        << save.out;
    EXPECT_TRUE(Contains(save.out, ", skipped 2, failed 2\n")) << save.out;
    const eds::EdsFile file = eds::ReadEdsFile(dcf);
    // The entries themselves are still in the file, as Find is expected to return them; only their
    // ParameterValue is missing.
    EXPECT_FALSE(file.Find(0x2100, 0)->parameter_value);
    EXPECT_FALSE(file.Find(0x1008, 0)->parameter_value);
    EXPECT_FALSE(file.Find(0x2001, 0)->parameter_value);
    // 0x00FA is 250, the heartbeat time of this device: entries beside the failed ones are saved
    // as usual.
    EXPECT_EQ(file.Find(0x1017, 0)->parameter_value->text, "0x00FA");

    const ToolRun json = Run(*simulator, {"dcf", "save", "7", dcf, "--eds", eds, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(document["summary"]["failed"], 2);
    ASSERT_EQ(document["failed"].size(), 2u) << json.out;
    // The failures are expected in index order, 0x1008 before 0x2100.
    EXPECT_EQ(document["failed"][0]["index"], "0x1008");
    EXPECT_EQ(document["failed"][1]["name"], "Absent");
    EXPECT_EQ(document["baudRateKbit"], 500);
}

// Where the DCF goes: stdout with -, the listing then on stderr (and --json refused); a
// node that does not answer leaves no file at all.
TEST_F(DcfTest, SaveToStdoutAndNothingSavedFromASilentNode) {
    auto simulator =
        StartSimulator([](sim::Simulator& s) { s.AddEdsNode(7, kEdsDir / "test_device.eds"); });
    const std::string eds = (kEdsDir / "test_device.eds").string();
    const ToolRun out = Run(*simulator, {"dcf", "save", "7", "-", "--eds", eds});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    // (Its CR LF line ends come back as LF on Windows, where the runner reads text mode.)
    EXPECT_EQ(out.out.rfind("[FileInfo]", 0), 0u) << out.out;
    EXPECT_TRUE(Contains(out.err, "saved to stdout")) << out.err;
    const eds::EdsFile file = eds::ParseEdsText(out.out, "'stdout'");
    EXPECT_EQ(file.commissioning->node_id, 7);
    EXPECT_EQ(file.FindSection("FileInfo")->Find("FileName"), nullptr) << "no name is known";

    // The DCF and the JSON document would both need stdout, so the command is refused with the
    // exit code for wrong usage.
    const ToolRun json = Run(*simulator, {"dcf", "save", "7", "-", "--eds", eds, "--json"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_TRUE(Contains(json.err, "FILE - puts the DCF on stdout")) << json.err;

    const std::string path = Path("node42.dcf");
    // The simulator has node 7 only, so nothing answers for 42 and the first read runs into the
    // timeout.
    const ToolRun silent = Run(*simulator, {"dcf", "save", "42", path, "--eds", eds});
    EXPECT_EQ(silent.exitCode, 5) << silent.out << silent.err;
    EXPECT_TRUE(Contains(silent.err, "node 42 did not answer the read of 0x1000:00; the "))
        << silent.err;
    EXPECT_TRUE(Contains(silent.err, path + " was not written")) << silent.err;
    EXPECT_FALSE(fs::exists(path));
}

// `dcf diff` exit codes and lines: nothing differs, a changed value, an object the node
// lacks, a value of the file that is no value of its type, a node that does not answer.
TEST_F(DcfTest, DiffListsWhatDiffersWithItsExitCode) {
    auto simulator =
        StartSimulator([](sim::Simulator& s) { s.AddEdsNode(7, kEdsDir / "test_device.eds"); });
    auto entry = [](const char* index, const char* name, const char* type, const char* value) {
        return std::string("[") + index + "]\nParameterName=" + name + "\nDataType=" + type +
               "\nAccessType=rw\nParameterValue=" + value + "\n";
    };
    // This entry and the next agree with the node, so a case can use them as entries that count as
    // the same. For node 7 the formula $NODEID+0x80 gives 0x87.
    const std::string heartbeat = entry("1017", "Producer heartbeat time", "0x0006", "250");
    const std::string emcy = entry("1014", "COB-ID EMCY", "0x0007", "$NODEID+0x80");
    // An empty warning is a check of its own: stderr must then be empty.
    struct Case {
        const char* what;
        std::string dcf;
        const char* node;
        int exitCode;
        std::vector<std::string> lines;
        const char* warning = "";  // on stderr
    };
    // The position of the third case matters, as its file is used again for the JSON check after
    // the loop. 0x3E7 is 999, and 40000 is beyond the 32767 an INTEGER16 can hold. In the last
    // case the heartbeat section comes first in the file, yet 0x1014 is the entry reported: the
    // reads go by index, and after one without an answer the remaining entry is not tried.
    const Case cases[] = {
        {"nothing differs",
         heartbeat + emcy + entry("2000", "Setpoint", "0x0003", "-40"),
         "7",
         0,
         {"same 3, differing 0, lacking 0, unreadable 0, skipped 0\n"}},
        {"a changed value",
         entry("1017", "Producer heartbeat time", "0x0006", "0x3E7") + emcy,
         "7",
         1,
         {"  differs    0x1017:00  Producer heartbeat time: file 999 (0x03E7), node 250 (0x00FA)\n",
          "same 1, differing 1,"}},
        {"an object the node lacks",
         heartbeat + entry("2100", "Absent", "0x0007", "5"),
         "7",
         1,
         {"  lacking    0x2100:00  Absent: abort 0x06020000 (object does not exist in the object "
          "dictionary)\n",
          "same 1, differing 0, lacking 1, unreadable 0"}},
        {"a value that is no value of its type",
         heartbeat + entry("2000", "Setpoint", "0x0003", "40000"),
         "7",
         2,
         {"  bad        0x2000:00  value '40000' (line 10) is no INTEGER16  Setpoint\n",
          ", bad values 1\n"}},
        {"a DCF of another node",
         "[DeviceComissioning]\nNodeID=9\n" + heartbeat + emcy,
         "7",
         0,
         {"same 2, differing 0,"},
         "was made for node 9 ([DeviceComissioning] NodeID); comparing it with node 7"},
        {"a node that does not answer",
         heartbeat + emcy,
         "42",
         5,
         {"  unreadable 0x1014:00  COB-ID EMCY: no answer\n",
          "node 42 did not answer: the 1 entries after it were not tried\n",
          "unreadable 1, not tried 1,"}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered names give each case a file of its own in the test's folder.
        const std::string path = WriteFile("case" + std::to_string(++number) + ".dcf", c.dcf);
        const ToolRun run = Run(*simulator, {"dcf", "diff", c.node, path});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(run.out, line)) << line << "\nin:\n" << run.out;
        EXPECT_TRUE(*c.warning == '\0' ? run.err.empty() : Contains(run.err, c.warning)) << run.err;
    }
    const std::string lacking = WriteFile("lacking.dcf", cases[2].dcf);
    const ToolRun json = Run(*simulator, {"dcf", "diff", "7", lacking, "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto document = Parse(json.out);
    ASSERT_EQ(document["differences"].size(), 1u) << json.out;
    EXPECT_EQ(document["differences"][0]["kind"], "lacking");
    EXPECT_EQ(document["differences"][0]["name"], "Absent");
    EXPECT_EQ(document["differences"][0]["file"], 5);
    // The node has no such object, so its value is null and the reason carries the abort code; the
    // file's value is still given.
    EXPECT_TRUE(document["differences"][0]["node"].is_null());
    EXPECT_TRUE(Contains(document["differences"][0]["reason"], "abort 0x06020000"));
    EXPECT_EQ(document["summary"]["lacking"], 1);
    EXPECT_EQ(document["summary"]["same"], 1);
}

// On a terminal a save longer than a second shows a bar of the entries read.
TEST_F(DcfTest, ProgressBarCountsObjects) {
    if (!CanGiveATerminal())
        GTEST_SKIP() << "the runner cannot give the tool a terminal for stderr and read it back";
    auto simulator =
        StartSimulator([](sim::Simulator& s) { s.AddDefaultNode(5).SetInputsChanging(false); });
    // Each read (a request and its answer) takes about 40 ms: the ~50 entries take two
    // seconds.
    simulator->SetFrameDelay(std::chrono::milliseconds(20));
    const std::string eds = (kEdsDir / "io_device_401.eds").string();
    // Built by hand because Run offers no way to ask for a terminal. No --timeout is given here.
    std::vector<std::string> args{
        "dcf", "save",     "5",         Path("node5.dcf"), "--eds",
        eds,   "--bridge", "127.0.0.1", "--port",          std::to_string(simulator->Port())};
    const ToolRun run = RunTool(args, std::chrono::seconds(60), {.stderrTerminal = true});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A carriage return before the bar lets each new state overwrite the last one. Nothing else
    // may come first on stderr.
    EXPECT_EQ(run.err.rfind("\r[", 0), 0u) << run.err;
    EXPECT_TRUE(Contains(run.err, " objects  ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "] 100%  ")) << run.err;
    // The time is matched only up to the tens of seconds, so any run under ten seconds passes.
    EXPECT_TRUE(Contains(run.err, " objects  in 0:0")) << run.err;
    // The line break ends the bar's line, so that whatever is printed next does not land on it.
    EXPECT_EQ(run.err.back(), '\n') << run.err;
    // The listing still goes to stdout, apart from the bar.
    EXPECT_TRUE(Contains(run.out, "entries of")) << run.out;
}

}  // namespace
}  // namespace tavikcan::tool::test
