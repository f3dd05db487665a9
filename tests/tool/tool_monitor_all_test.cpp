// `tavikcan monitor --all`: every frame of the bus through the open driver's capture
// export, each service of CANopen as a line, candump's filters and its own formats
// (--raw, --log), the statistics, and the clear refusal of a driver without the export.
// What each frame decodes to is the decoder's own table test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "frame_test_helpers.h"
#include "tavikcan/trace/format.h"
#include "tavikcan/trace/reader.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kReady = 20s;  // generous: a loaded machine, a sanitizer build

// Every line of `out` as a JSON object with a "type"; a test failure for any other line.
std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> documents;
    for (const auto& line : Lines(out)) {
        try {
            json document = json::parse(line);
            EXPECT_TRUE(document.is_object() && document.contains("type")) << line;
            documents.push_back(std::move(document));
        } catch (const json::exception& e) {
            ADD_FAILURE() << e.what() << ": " << line;
        }
    }
    return documents;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Each service of CANopen on the bus becomes a JSON line of its own, with its node
// where it has one: NMT, SYNC, TIME, EMCY, SDO request and answer, PDO, heartbeat, LSS;
// the text lines start with candump's screen line; the summary ends the output.
TEST_F(ToolTest, MonitorAllShowsEveryServiceOfTheBus) {
    for (const bool asJson : {true, false}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        std::vector<std::string> args = {"monitor", "--all"};
        if (asJson)
            args.push_back("--json");
        auto monitor = Start(args);
        // The nodes' heartbeats (every 200 ms) show that the capture runs.
        ASSERT_TRUE(
            monitor->WaitForOutput(asJson ? "\"id\":\"0x705\"" : "  can0  705   [1]", kReady))
            << monitor->Out() << monitor->Err();
        simulator->InjectFrame(Frame(0x000, {0x01, 0x05}));  // start node 5
        simulator->InjectFrame(Frame(0x080, {}));
        simulator->InjectFrame(Frame(0x100, {1, 2, 3, 4, 5, 6}));
        simulator->GetNode(5).TriggerEmergency(0x2310, {1, 2, 3, 4, 5});
        simulator->InjectFrame(Frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));
        simulator->InjectFrame(Frame(0x385, {0x11, 0x22}));
        simulator->InjectFrame(Frame(0x7E5, {0x04, 0x01, 0, 0, 0, 0, 0, 0}));
        simulator->InjectFrame(Frame(0x7FF, {0xEE}));
        ASSERT_TRUE(
            monitor->WaitForOutput(asJson ? "\"id\":\"0x7FF\"" : "  can0  7FF   [1]  EE", kReady))
            << monitor->Out();
        monitor->Interrupt();
        const ToolRun run = monitor->Finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;

        // id -> service, node (-1: none), as the lines must tell them.
        const std::map<std::string, std::pair<std::string, int>> expected = {
            {"0x000", {"nmt", 5}},    {"0x080", {"sync", -1}}, {"0x100", {"time", -1}},
            {"0x085", {"emcy", 5}},   {"0x605", {"sdo", 5}},   {"0x585", {"sdo", 5}},
            {"0x385", {"pdo", 5}},    {"0x705", {"hb", 5}},    {"0x7E5", {"lss", -1}},
            {"0x7FF", {"other", -1}},
        };
        if (!asJson) {
            for (const std::string part :
                 {"  can0  000   [2]  01 05", "  can0  080   [0]  ", "  can0  085   [8]  10 23",
                  "  can0  605   [8]  40 18 10 01 00 00 00 00", "  can0  585   [8]  43 18 10 01",
                  "  can0  385   [2]  11 22", "  can0  7E5   [8]  04 01"}) {
                EXPECT_TRUE(Contains(run.out, "\n" + part)) << part << "\n" << run.out;
            }
            // Each line goes on with the decoder's words.
            for (const std::string part :
                 {"  can0  000   [2]  01 05                    start node 5\n",
                  "  can0  080   [0]                           SYNC\n", "  EMCY node 5: 0x2310",
                  "  SDO to node 5: initiate upload 0x1018:01",
                  "  SDO from node 5: ", "  heartbeat node 5: ", "  TPDO3 of node 5: 11 22\n"}) {
                EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
            }
            EXPECT_TRUE(Contains(run.out, "\nstatistics over ")) << run.out;
            continue;
        }
        const auto lines = JsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["type"], "summary");
        std::set<std::string> seen;
        for (const auto& line : lines) {
            if (line["type"] != "frame")
                continue;
            const std::string id = line["id"];
            const auto want = expected.find(id);
            if (want == expected.end())
                continue;
            seen.insert(id);
            EXPECT_EQ(line["service"], want->second.first) << line;
            if (want->second.second < 0)
                EXPECT_TRUE(line["node"].is_null()) << line;
            else
                EXPECT_EQ(line["node"], want->second.second) << line;
            EXPECT_FALSE(line["sent"].get<bool>()) << line;
            EXPECT_TRUE(line["bridgeTime"].get<bool>()) << line;
            EXPECT_TRUE(line["summary"].is_string() && !line["summary"].get<std::string>().empty())
                << line;
            EXPECT_TRUE(line["fields"].is_object()) << line;
        }
        for (const auto& [id, what] : expected)
            EXPECT_TRUE(seen.count(id)) << id << " (" << what.first << ") missing\n" << run.out;
    }
}

// What the decoder knows of a node's PDOs: nothing (the bytes), the layout read from the
// node (--read-mapping: its entries), or its EDS (--eds: the entries by name).
TEST_F(ToolTest, MonitorAllDecodesPdosByTheLayoutItIsGiven) {
    const std::string eds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds";
    struct Case {
        std::vector<std::string> args;
        std::string field;
    };
    const Case cases[] = {
        {{}, "data"},
        {{"--read-mapping", "--node", "5"}, "0x6000:01"},
        {{"--eds", "5=" + eds}, "Read input 8-bit.Read input 1h to 8h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::string> args = {"monitor", "--all", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto monitor = Start(args);
        ASSERT_TRUE(monitor->WaitForOutput("\"id\":\"0x705\"", kReady)) << monitor->Out();
        simulator->InjectFrame(Frame(0x000, {0x01, 0x05}));  // TPDO1 every 250 ms
        ASSERT_TRUE(monitor->WaitForOutput("\"pdo\":\"TPDO1\"", kReady)) << monitor->Out();
        monitor->Interrupt();
        const ToolRun run = monitor->Finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        bool found = false;
        for (const auto& line : JsonLines(run.out)) {
            if (line["type"] == "frame" && line["id"] == "0x185") {
                EXPECT_EQ(line["fields"]["pdo"], "TPDO1") << line;
                EXPECT_TRUE(line["fields"].contains(c.field)) << line;
                found = true;
            }
        }
        EXPECT_TRUE(found) << run.out;
    }
}

// candump's filters, --node and --service: which of a fixed set of frames each shows.
// Each run ends on a marker that passes its filters: whatever came before it on the bus
// has been through them by then.
TEST_F(ToolTest, MonitorAllFiltersAsCandumpAndByNodeAndService) {
    // The frames, as --raw shows them.
    const std::string std185 = "  can0  185   [1]  01";
    const std::string std186 = "  can0  186   [1]  02";
    const std::string std285 = "  can0  285   [1]  03";
    const std::string ext185 = "  can0  00000185   [1]  04";
    struct Case {
        std::vector<std::string> args;
        sim::CanFrame marker;
        std::set<std::string> shown;
    };
    const Case cases[] = {
        {{"--filter", "185:7FF"}, Frame(0x185, {0xEE}), {std185, ext185}},
        {{"--filter", "00000185:9FFFFFFF"}, Frame(0x185, {0xEE}, true), {ext185}},
        {{"--filter", "0x180:0x780"}, Frame(0x186, {0xEE}), {std185, std186, ext185}},
        {{"--filter", "185~7FF"}, Frame(0x186, {0xEE}), {std186, std285}},
        {{"--filter", "185:7FF,285:7FF"}, Frame(0x285, {0xEE}), {std185, std285, ext185}},
        {{"--filter", "185:7FF", "--filter", "285:7FF"},
         Frame(0x285, {0xEE}),
         {std185, std285, ext185}},
        {{"--filter", "180:780,185~7FF,j"}, Frame(0x186, {0xEE}), {std186}},
        {{"--node", "6"}, Frame(0x186, {0xEE}), {std186}},
        {{"--service", "pdo"}, Frame(0x185, {0xEE}), {std185, std186, std285}},
        {{"--service", "sdo,pdo", "--node", "5"}, Frame(0x285, {0xEE}), {std185, std285}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& arg : c.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"monitor", "--all", "--raw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto monitor = Start(args);
        ASSERT_TRUE(monitor->WaitForOutput("monitoring the whole bus", kReady, true))
            << monitor->Err();
        simulator->InjectFrame(Frame(0x185, {0x01}));
        simulator->InjectFrame(Frame(0x186, {0x02}));
        simulator->InjectFrame(Frame(0x285, {0x03}));
        simulator->InjectFrame(Frame(0x185, {0x04}, true));
        simulator->InjectFrame(c.marker);
        const std::string marker = c.marker.extended
                                       ? "  can0  00000185   [1]  EE"
                                       : "  can0  " +
                                             std::string(c.marker.id == 0x185   ? "185"
                                                         : c.marker.id == 0x186 ? "186"
                                                                                : "285") +
                                             "   [1]  EE";
        ASSERT_TRUE(monitor->WaitForOutput(marker, kReady)) << monitor->Out();
        monitor->Interrupt();
        const ToolRun run = monitor->Finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const std::string& frame : {std185, std186, std285, ext185}) {
            EXPECT_EQ(Contains(run.out, frame + "\n"), c.shown.count(frame) == 1) << frame << "\n"
                                                                                  << run.out;
        }
    }
}

// --raw is candump's screen format as it is, time stamps of -t a included, and nothing
// else on stdout: remote frames, 29-bit identifiers, and a bus error as candump shows an
// error frame.
TEST_F(ToolTest, MonitorAllRawIsCandumpsFormat) {
    auto monitor = Start({"monitor", "--all", "--raw", "--time", "a"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring the whole bus", kReady, true)) << monitor->Err();
    simulator->InjectFrame(Frame(0x185, {0x01, 0x02}));
    simulator->InjectFrame(Frame(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8}, true));
    sim::CanFrame remote = Frame(0x285, {});
    remote.remote = true;
    remote.dlc = 4;
    simulator->InjectFrame(remote);
    simulator->InjectFrame(Frame(0x123, {}));
    simulator->ReportErrorFrame(0x20);
    simulator->InjectFrame(Frame(0x7FF, {0xEE}));
    ASSERT_TRUE(monitor->WaitForOutput("  can0  7FF   [1]  EE", kReady)) << monitor->Out();
    monitor->Interrupt();
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "statistics over ")) << "the notes go to stderr: " << run.err;

    const std::regex candump(
        R"(\(\d{10}\.\d{6}\)  can0  ([0-9A-F]{3}|[0-9A-F]{8})   \[\d\]  ((([0-9A-F]{2} )*[0-9A-F]{2})?|remote request)( +ERRORFRAME)?)");
    for (const auto& line : Lines(run.out))
        EXPECT_TRUE(std::regex_match(line, candump)) << line;
    for (const std::string part :
         {")  can0  185   [2]  01 02\n", ")  can0  01ABCDEF   [8]  01 02 03 04 05 06 07 08\n",
          ")  can0  285   [4]  remote request\n", ")  can0  123   [0]  \n",
          ")  can0  20000020   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n"}) {
        EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
    }
}

// --log holds every frame in candump's log format, the monitor's own too: the SDO requests
// of --read-mapping, marked sent on screen, with the node's answers after them.
TEST_F(ToolTest, MonitorAllLogsEveryFrameTheHostsOwnToo) {
    const std::string path = ::testing::TempDir() + "tool_monitor_all_test.log";
    std::remove(path.c_str());
    const ToolRun run = Run(
        {"monitor", "--all", "--read-mapping", "--node", "5", "--log", path, "--duration", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "node 5: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  can0  605   [8]  40 00 18 01 00 00 00 00  sent: "))
        << "the read of TPDO1's COB-ID, the tool's own: " << run.out;

    const auto lines = Lines(ReadFile(path));
    const std::regex format(
        R"(\(\d{10}\.\d{6}\) can0 ([0-9A-F]{3}|[0-9A-F]{8})#([0-9A-F]{2}){0,8})");
    std::size_t requests = 0, answers = 0;
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, format)) << line;
        if (Contains(line, " can0 605#"))
            ++requests;
        if (Contains(line, " can0 585#")) {
            EXPECT_GT(requests, answers) << "an answer after its request: " << line;
            ++answers;
        }
    }
    EXPECT_GT(requests, 4u) << ReadFile(path);
    EXPECT_EQ(requests, answers) << ReadFile(path);
    EXPECT_TRUE(Contains(ReadFile(path), " can0 605#4000180100000000\n"));
    std::remove(path.c_str());
}

// --log FILE.asc and FILE.trc: the same frames in Vector ASC and PEAK TRC 2.1, as the
// trace readers (those of `tavikcan convert`) read them back, the host's own as Tx.
TEST_F(ToolTest, MonitorAllLogsInTheFormatOfTheFilesExtension) {
    for (const auto format : {trace::Format::kVectorAsc, trace::Format::kPeakTrc}) {
        SCOPED_TRACE(trace::FormatTitle(format));
        const std::string path =
            ::testing::TempDir() + "tool_monitor_all_test." + trace::FormatName(format);
        std::remove(path.c_str());
        const ToolRun run = Run({"monitor", "--all", "--read-mapping", "--node", "5", "--log", path,
                                 "--duration", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(path, std::ios::binary);
        const trace::Trace read = trace::ReadAll(format, in);
        std::size_t requests = 0, answers = 0, heartbeats = 0;
        for (const auto& frame : read.frames) {
            if (frame.id == 0x605) {
                ++requests;
                EXPECT_EQ(frame.direction, trace::Direction::kTx) << frame.line;
            }
            if (frame.id == 0x585) {
                ++answers;
                EXPECT_EQ(frame.direction, trace::Direction::kRx) << frame.line;
            }
            heartbeats += frame.id == 0x705 ? 1 : 0;
        }
        EXPECT_GT(requests, 4u);
        EXPECT_EQ(requests, answers);
        EXPECT_GT(heartbeats, 0u) << "frames of the bus, not only the host's conversation";
        std::remove(path.c_str());
    }
}

// --stats: the statistics every second, as canbusload shows the load; the summary at the
// end counts per service and per identifier, in text and in JSON.
TEST_F(ToolTest, MonitorAllShowsStatisticsEverySecondAndAtTheEnd) {
    simulator->SetBitRate(125'000);
    auto monitor = Start({"monitor", "--all", "--stats", "--duration", "2.5"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring the whole bus", kReady)) << monitor->Err();
    simulator->InjectFrame(Frame(0x100, {1}, true));  // 29-bit: listed after every 11-bit one
    const ToolRun text = monitor->Finish();
    ASSERT_EQ(text.exitCode, 0) << text.err;
    ASSERT_TRUE(Contains(text.out, "\n    0x00000100: 1 frames, 1 bytes\n")) << text.out;
    EXPECT_LT(text.out.find("\n    0x706: "), text.out.find("\n    0x00000100: ")) << text.out;
    const std::regex stats(
        R"(stats: \d+\.\d frames/s, \d+\.\d bytes/s \(\d+ sent, \d+ bus errors, \d+ lost\); nmt \d+ sync \d+ time \d+ emcy \d+ pdo \d+ sdo \d+ hb ([1-9]\d*) lss \d+ other \d+; bus load: .* at 125000 bit/s)");
    std::size_t statsLines = 0;
    for (const auto& line : Lines(text.out))
        statsLines += std::regex_match(line, stats) ? 1 : 0;
    EXPECT_GE(statsLines, 2u) << text.out;
    for (const std::string part : {"\n  frames: ", "\n  lost: 0\n", "\n  per service:\n    hb: ",
                                   "\n  per identifier:\n", "\n    0x705: ", "\n    0x706: "}) {
        EXPECT_TRUE(Contains(text.out, part)) << part << "\n" << text.out;
    }

    const ToolRun asJson = Run({"monitor", "--all", "--json", "--stats", "--duration", "1.5"});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    const auto lines = JsonLines(asJson.out);
    ASSERT_FALSE(lines.empty());
    const json& summary = lines.back();
    ASSERT_EQ(summary["type"], "summary") << asJson.out;
    EXPECT_GT(summary["perService"]["hb"]["frames"].get<int>(), 0) << summary;
    EXPECT_EQ(summary["perId"]["0x705"]["bytes"], summary["perId"]["0x705"]["frames"]) << summary;
    EXPECT_EQ(summary["lost"], 0);
    EXPECT_EQ(summary["busLoad"]["bitRate"], 125000);
    const bool statsLine = std::any_of(lines.begin(), lines.end(), [](const json& line) {
        return line["type"] == "stats" && line["perService"].contains("hb");
    });
    EXPECT_TRUE(statsLine) << asJson.out;
}

// A tool that falls behind loses frames in the driver's buffer (here of 2 frames, and a
// burst of 300): the loss is shown where it happened and counted in the summary, and
// what was kept plus what was lost is what came.
TEST_F(ToolTest, MonitorAllShowsFramesLostInTheDriversBuffer) {
    auto monitor = Start({"monitor", "--all", "--json", "--capture-buffer", "2"});
    ASSERT_TRUE(monitor->WaitForOutput("\"id\":\"0x705\"", kReady)) << monitor->Out();
    for (int i = 0; i < 300; ++i)
        simulator->InjectFrame(Frame(0x321, {static_cast<std::uint8_t>(i)}));
    ASSERT_TRUE(monitor->WaitForOutput("\"type\":\"lost\"", kReady)) << monitor->Out();
    monitor->Interrupt();
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::uint64_t shownLost = 0, kept = 0;
    for (const auto& line : lines) {
        if (line["type"] == "lost")
            shownLost += line["frames"].get<std::uint64_t>();
        if (line["type"] == "frame" && line["id"] == "0x321")
            ++kept;
    }
    const json& summary = lines.back();
    ASSERT_EQ(summary["type"], "summary");
    EXPECT_GT(shownLost, 0u);
    EXPECT_EQ(summary["lost"], shownLost);
    // The heartbeats lost in between count too.
    EXPECT_GE(kept + shownLost, 300u) << run.out;
}

// The bridge's end ends the monitor with exit code 4, the statistics so far first.
TEST_F(ToolTest, MonitorAllEndsWithExitCode4WhenTheBridgeGoesAway) {
    const std::string port = std::to_string(simulator->Port());
    auto monitor = Start({"monitor", "--all"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring the whole bus", kReady)) << monitor->Err();
    simulator->Stop();
    const ToolRun run = monitor->Finish(30s);
    EXPECT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Contains(run.err, "tavikcan: error: the bridge 127.0.0.1:" + port +
                                      " (bus can0) went away: connection to the bridge lost"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "\nstatistics over ")) << run.out;
}

// A driver without the capture export cannot show the whole bus, and says so; options of
// --all are refused without it, and mistakes in them are said in words.
TEST_F(ToolTest, MonitorAllRefusesWhatItCannotDo) {
    const ToolRun fake =
        Run({"monitor", "--all", "--driver", TAVIKCAN_FAKE_DRIVER_PATH, "--duration", "1"});
    EXPECT_EQ(fake.exitCode, 3) << fake.err;
    EXPECT_TRUE(Contains(fake.err,
                         "tavikcan: error: this driver cannot show the whole bus (--all needs "
                         "the open driver's capture export)"))
        << fake.err;

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--all", "--filter", "185"}, "--filter: '185' is no filter"},
        {{"--all", "--filter", "#20"}, "error frame filters (#MASK) are not taken"},
        {{"--all", "--filter", "185:7FG"}, "'185:7FG' is no filter"},
        {{"--all", "--service", "pdo,heartbeat"}, "--service: 'heartbeat' is no service"},
        {{"--all", "--eds", "5"}, "--eds takes NODE=FILE"},
        {{"--all", "--node", "200"}, "node"},
        {{"--all", "--cob-id", "185"}, "--cob-id does not go with --all"},
        {{"--all", "--raw", "--json"}, "--raw writes candump's lines: it does not go with --json"},
        {{"--raw"}, "--raw needs --all"},
        {{"--filter", "185:7FF"}, "--filter needs --all"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"monitor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << c.error << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.error)) << c.error << ": " << run.err;
    }
    EXPECT_EQ(simulator->ClientsConnected(), 0u);
}

}  // namespace
}  // namespace tavikcan::tool::test
