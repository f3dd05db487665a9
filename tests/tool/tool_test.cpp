// The tavikcan tool as a user runs it: a child process against an embedded simulator,
// checked by its output and exit code, bad input included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;

// Runs the tool's commands in a child process and compares two sides: what the process printed and
// returned, and what the simulator's nodes hold when read directly through GetNode. Run suits
// commands that end by themselves; Start leaves the process running, so the test can wait for
// output and then interrupt it; RunTool serves the cases that name their own bridge or need none.
// Exit codes are checked along with the text, such as 2 for bad input, 4 for no bridge, 5 for a
// node that does not answer and 6 for an SDO abort.
TEST_F(ToolTest, SdoReadShowsValuesAndJson) {
    auto name = Run({"sdo", "read", "5", "1008"});
    ASSERT_EQ(name.exitCode, 0) << name.err;
    std::string expected = simulator->GetNode(5).ReadString(0x1008, 0);
    EXPECT_TRUE(Contains(name.out, "node 5 0x1008:00 = \"" + expected + "\"")) << name.out;

    auto vendor = Run({"sdo", "read", "5", "1018", "1", "--type", "u32", "--json"});
    ASSERT_EQ(vendor.exitCode, 0) << vendor.err;
    std::uint64_t value = simulator->GetNode(5).ReadUnsigned(0x1018, 1);
    EXPECT_TRUE(Contains(vendor.out, "\"value\":" + std::to_string(value))) << vendor.out;
    EXPECT_TRUE(Contains(vendor.out, "\"subindex\":\"0x01\"")) << vendor.out;
}

TEST_F(ToolTest, SdoWriteReachesTheNode) {
    auto run = Run({"sdo", "write", "6", "6200:01", "0xA5", "--type", "u8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The node is checked directly before the tool reads the value back: an error shared by the
    // tool's write and read would cancel out in the readback.
    EXPECT_EQ(simulator->GetNode(6).ReadUnsigned(0x6200, 1), 0xA5u);
    auto back = Run({"sdo", "read", "6", "6200:01", "--type", "u8"});
    EXPECT_EQ(back.exitCode, 0);
    EXPECT_TRUE(Contains(back.out, "= 165 (0xA5)")) << back.out;
}

// A negative number is a value, not an option; other text that starts with '-' (and a
// word that names a command) goes after "--" or stands where a value is due.
TEST_F(ToolTest, SdoWriteTakesNegativeNumbersAndValuesAfterDoubleDash) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::uint8_t> bytes;
    };
    // -129 as i16 is 65536 - 129 = 65407 = 0xFF7F, sent low byte first as 7F FF; negative infinity
    // as f32 is 0xFF800000, again low byte first. In the last case 0 is the subindex and sim, also
    // a command of the tool, is the value.
    const Case cases[] = {
        {{"sdo", "write", "5", "2000", "-129", "--type", "i16"}, {0x7F, 0xFF}},
        {{"sdo", "write", "5", "2000", "--type", "f32", "--", "-inf"}, {0x00, 0x00, 0x80, 0xFF}},
        {{"sdo", "write", "5", "2000", "0", "sim", "--type", "str"}, {'s', 'i', 'm'}},
    };
    for (const auto& c : cases) {
        // The common options first: after "--" every word is an argument.
        std::vector<std::string> args = BridgeOptions();
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Read returns the raw bytes, so both the encoding and the length count: the same object
        // takes 2, 4 and 3 bytes in turn, and a leftover from a longer earlier value would fail
        // the comparison.
        EXPECT_EQ(simulator->GetNode(5).Read(0x2000, 0), c.bytes) << c.args[4];
    }
}

TEST_F(ToolTest, SdoWithEdsNames) {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
    GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
#endif
    std::string path = ::testing::TempDir() + "tool_test_names.eds";
    {
        // The inner block closes the stream, which flushes the file before the tool's process
        // opens it.
        std::ofstream eds(path);
        eds << "[1008]\nParameterName=Manufacturer device "
               "name\nDataType=0x0009\nAccessType=const\n\n"
               "[1018]\nParameterName=Identity object\nSubNumber=5\n\n"
               "[1018sub1]\nParameterName=Vendor-ID\nDataType=0x0007\n";
    }
    auto byName = Run({"sdo", "read", "5", "Manufacturer device name", "--eds", path});
    ASSERT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_TRUE(Contains(byName.out, "0x1008:00 (Manufacturer device name) = \"")) << byName.out;
    // Here the address is numeric and the EDS supplies the wording: object name and subindex name
    // joined by a dot.
    auto bySub = Run({"sdo", "read", "5", "1018:01", "--eds", path});
    ASSERT_EQ(bySub.exitCode, 0) << bySub.err;
    EXPECT_TRUE(Contains(bySub.out, "(Identity object.Vendor-ID) = ")) << bySub.out;
    // A name the EDS lacks and an EDS file that does not exist both count as bad input, hence the
    // same exit code 2.
    auto unknown = Run({"sdo", "read", "5", "No such thing", "--eds", path});
    EXPECT_EQ(unknown.exitCode, 2);
    auto missing = Run({"sdo", "read", "5", "1008", "--eds", path + ".missing"});
    EXPECT_EQ(missing.exitCode, 2);
    std::remove(path.c_str());
}

TEST_F(ToolTest, SdoFailuresHaveTheirExitCodes) {
    auto abort = Run({"sdo", "read", "5", "2FFF"});
    EXPECT_EQ(abort.exitCode, 6) << abort.err;
    EXPECT_TRUE(Contains(abort.err, "SDO read error at 5, [2FFF, 0]")) << abort.err;
    EXPECT_TRUE(Contains(abort.err, "0x06020000")) << abort.err;

    // With --json the failure goes to stdout as JSON, so a script can parse it where it expects
    // the result.
    auto json = Run({"sdo", "read", "5", "2FFF", "--json"});
    EXPECT_EQ(json.exitCode, 6);
    EXPECT_TRUE(Contains(json.out, "\"abortCode\":\"0x06020000\"")) << json.out;

    // Node 42 is not on the simulated bus, so the request goes unanswered instead of being
    // aborted. The separate code 5 lets a caller tell silence from a node's refusal.
    auto unknownNode = Run({"sdo", "read", "42", "1000"});
    EXPECT_EQ(unknownNode.exitCode, 5) << unknownNode.err;
    EXPECT_TRUE(Contains(unknownNode.err, "did not answer")) << unknownNode.err;
}

// Errors say what happened and where: the bridge's host, port and bus, the loader's
// reason, the host's buffer for an overrun (not the node).
TEST_F(ToolTest, UnreachableBridgeAndMissingDriver) {
    const std::string closedPort = std::to_string(UnusedPort(kStream));
    const std::string port = std::to_string(simulator->Port());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> parts;
    };
    // These cases go to RunTool because they set their own bridge or driver. The last one gets as
    // far as the node: the device name at 0x1008 has to be longer than 8 bytes for the limit to
    // matter. The driver message carries the platform loader's own words, hence the two variants.
    const Case cases[] = {
        {{"sdo", "read", "5", "1000", "--bridge", "127.0.0.1", "--port", closedPort, "--timeout",
          "500"},
         4,
         {"cannot connect to the bridge 127.0.0.1:" + closedPort + ", bus can0: ",
          "cannot open the connection", "TavikCanInterface->Connect: -12"}},
        {{"nodes", "--bridge", "127.0.0.1", "--port", port, "--bus", "nosuchbus"},
         4,
         {"cannot connect to the bridge 127.0.0.1:" + port + ", bus nosuchbus: ",
          "refused by the bridge", "--bus"}},
#ifdef _WIN32
        {{"info", "--driver", "/nonexistent/libNoSuchDriver.so"},
         3,
         {"cannot load the driver DLL '/nonexistent/libNoSuchDriver.so': ",
          "/nonexistent/libNoSuchDriver.so: Module not found. (error 126)"}},
#else
        {{"info", "--driver", "/nonexistent/libNoSuchDriver.so"},
         3,
         {"cannot load the driver library '/nonexistent/libNoSuchDriver.so': ",
          "/nonexistent/libNoSuchDriver.so: cannot open shared object file"}},
#endif
        {{"sdo", "read", "5", "1008", "--max-size", "8", "--bridge", "127.0.0.1", "--port", port},
         1,
         {"node 5 0x1008:00: the object is larger than the host's buffer (--max-size 8)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const auto& part : c.parts) {
            EXPECT_TRUE(Contains(run.err, part)) << part << "\n" << run.err;
        }
#ifndef _WIN32
        EXPECT_FALSE(Contains(run.err, "DLL")) << "a Linux driver is a library: " << run.err;
#endif
    }
}

TEST_F(ToolTest, NmtCommandsChangeTheState) {
    auto start = Run({"nmt", "5", "start"});
    ASSERT_EQ(start.exitCode, 0) << start.err;
    EXPECT_TRUE(Contains(start.out, "node 5: start sent, state operational")) << start.out;
    EXPECT_EQ(simulator->GetNode(5).State(), sim::NmtState::kOperational);

    // The stop goes to the whole network. Node 6 is queried afterwards because no earlier command
    // addressed it, so its stopped state must come from the broadcast.
    auto stopAll = Run({"nmt", "all", "stop"});
    ASSERT_EQ(stopAll.exitCode, 0) << stopAll.err;
    auto state = Run({"nmt", "6", "state", "--json"});
    EXPECT_EQ(state.exitCode, 0) << state.err;
    EXPECT_TRUE(Contains(state.out, "\"state\":\"stopped\"")) << state.out;

    auto unknown = Run({"nmt", "42", "state"});
    EXPECT_EQ(unknown.exitCode, 5) << unknown.out;
}

TEST_F(ToolTest, NodesListsEveryNodeWithItsIdentity) {
    auto run = Run({"nodes", "--wait", "800"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string name = simulator->GetNode(5).ReadString(0x1008, 0);
    EXPECT_TRUE(Contains(run.out, "node 5: pre-operational, \"" + name + "\", vendor 0x"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "node 6: ")) << run.out;

    // One probed node answers and the other does not: the found node is still listed, while exit
    // code 5 reports the missing one.
    auto probe = Run({"nodes", "--probe", "6", "--probe", "42", "--json"});
    EXPECT_EQ(probe.exitCode, 5);
    EXPECT_TRUE(Contains(probe.out, "\"id\":6")) << probe.out;
    EXPECT_FALSE(Contains(probe.out, "\"id\":42")) << probe.out;
}

TEST_F(ToolTest, MonitorCountsPdosAndShowsEmergencies) {
    // CANopen nodes send PDOs in the operational state alone. Starting node 5 gives traffic on
    // 0x185 (0x180 + node id), and leaving node 6 pre-operational makes the absence of 0x186 below
    // meaningful.
    simulator->GetNode(5).SetState(sim::NmtState::kOperational);
    auto monitor = Start({"monitor"});
    // Seeing the first PDO proves that the monitor is already receiving. An emergency triggered
    // earlier could pass before the tool listens and leave the next wait to run out.
    ASSERT_TRUE(monitor->WaitForOutput("  can0  185   [", 20s)) << monitor->Out();
    simulator->GetNode(5).TriggerEmergency(0x2310, {1, 2, 3, 4, 5});
    ASSERT_TRUE(monitor->WaitForOutput("EMCY node 5 error code 0x2310", 20s)) << monitor->Out();
    monitor->Interrupt();
    auto run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "  PDO #1\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "register 0x03 data 01 02 03 04 05")) << run.out;
    EXPECT_TRUE(Contains(run.out, "counts:\n  0x185: ")) << run.out;
    EXPECT_FALSE(Contains(run.out, "0x186")) << "node 6 is pre-operational";

    auto json = Run({"monitor", "--duration", "1", "--cob-id", "185", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "{\"type\":\"pdo\",\"time\":")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"bus\":\"can0\",\"cobId\":\"0x185\"")) << json.out;
    EXPECT_TRUE(Contains(json.out, "{\"type\":\"summary\",\"pdoCounts\":{\"0x185\":")) << json.out;
}

TEST_F(ToolTest, MonitorShowsPdoOverruns) {
    // A burst of PDOs into a driver buffer of one entry must overflow it.
    std::atomic<bool> stop{false};
    // The burst starts before the tool and repeats about every 100 ms, so that rounds fall into
    // the one-second run no matter when the monitor connects.
    std::thread burst([&] {
        while (!stop.load()) {
            for (int i = 0; i < 200; ++i) {
                sim::CanFrame frame;
                frame.id = 0x185;
                frame.dlc = 1;
                frame.data[0] = static_cast<std::uint8_t>(i);
                simulator->InjectFrame(frame);
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    auto run = Run({"monitor", "--duration", "1", "--cob-id", "185", "--pdo-buffer", "1"});
    // Stop and join come before the ASSERT: it returns from the test on failure, and destroying a
    // thread that is still joinable would terminate the whole test program.
    stop = true;
    burst.join();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "PDO overrun: the driver's PDO buffer overflowed")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  PDO overruns: ")) << run.out;
    // How many overruns occur depends on timing, so the test rules out zero and asks for no exact
    // number.
    EXPECT_FALSE(Contains(run.out, "  PDO overruns: 0\n")) << run.out;
}

TEST_F(ToolTest, InfoShowsDriverAndBridge) {
    auto run = Run({"info"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "driver:")) << run.out;
    EXPECT_TRUE(Contains(run.out, "firmware:        1.0")) << run.out;
    EXPECT_TRUE(Contains(run.out, "configuration:   node id 0, baud rate index 2 (500 kbit/s)\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "bridge:          127.0.0.1:" +
                                      std::to_string(simulator->Port()) + ", bus can0\n"))
        << run.out;
}

TEST_F(ToolTest, ScanFindsTheSimulatorByItsBeacon) {
    auto run = RunTool(
        {"scan", "--discovery-port", std::to_string(beaconPort), "--window", "800", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // One substring spans several fields, so their order and the absence of spaces between them
    // are checked too.
    EXPECT_TRUE(Contains(run.out, "\"ip\":\"127.0.0.1\",\"mac\":\"00-1A-2B-3C-4D-5E\",\"port\":" +
                                      std::to_string(simulator->Port()) +
                                      ",\"bus\":\"can0\",\"name\":\"tavikcan-sim\""))
        << run.out;

    // Nothing sends beacons to this fresh port. Finding no bridge shares exit code 4 with failing
    // to connect.
    auto none = RunTool(
        {"scan", "--discovery-port", std::to_string(UnusedPort(kDatagram)), "--window", "300"});
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_TRUE(Contains(none.out, "no bridge found")) << none.out;
}

// A plain TEST, because here the tool itself is the simulator and the fixture's embedded one is
// not needed; the check for a usable tool runner therefore stands in the test.
TEST(ToolStandalone, SimRunsInTheForegroundAndServesClients) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    std::uint16_t port = UnusedPort(kStream);
    auto run = RunTool({"sim", "--port", std::to_string(port), "--discovery-port",
                        std::to_string(UnusedPort(kDatagram)), "--beacon-ms", "0", "--node", "9",
                        "--duration", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "tavikcan sim listening on 127.0.0.1:" + std::to_string(port) +
                                      ", bus can0, nodes 9, no beacons"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "tavikcan sim stopped (duration over)")) << run.out;

    // The node option also takes an EDS path after a colon. Port 0 leaves the choice of port to
    // the system, so the failure comes from the missing EDS and not from a port in use.
    auto bad = RunTool({"sim", "--node", "5:/nonexistent.eds", "--port", "0", "--duration", "1"});
    EXPECT_EQ(bad.exitCode, 2) << bad.out;
    EXPECT_TRUE(Contains(bad.err, "tavikcan: error: cannot set up the simulator: ")) << bad.err;
}

TEST(ToolStandalone, DemoRunsToTheEnd) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    auto run = RunTool({"demo"}, 60s);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The texts are searched for independently, so the test proves that these stages of the demo
    // were reached, not their order.
    for (const char* part :
         {"EnumerateBridges", "Connect", "RegisterPdo(0x185)", "node 5 operational",
          "TavikCanInteropSdoException: SDO read error at 5, [2FFF, 0]", "error code 0x2310",
          "node 5: 1 RPDO(s), 1 TPDO(s)", "0x185 valid, RTR allowed", "the same at 125 kbit/s: ",
          "% over the last second", "read back at 125 kbit/s: the same 4096 bytes",
          "node 5 io5: booted, configured and started", "node 7 io7: booted", "Done in"}) {
        EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
