// Finding bridges by their beacons: what `scan` shows of each, what a command that waits
// for discovery says on a terminal, and the port and bus of the beacon in errors.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

TEST_F(ToolTest, ScanShowsPortBusAndNameFromTheBeacon) {
    const std::string port = std::to_string(simulator->Port());
    auto run = RunTool({"scan", "--discovery-port", std::to_string(beaconPort), "--window", "800"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "IP         MAC                PORT   BUS   NAME\n")) << run.out;
    EXPECT_TRUE(
        Contains(run.out, "127.0.0.1  00-1A-2B-3C-4D-5E  " + port + "  can0  tavikcan-sim\n"))
        << run.out;
}

// Another simulator that beacons on the same port, as one of a test running beside this
// one may (both picked the same free port) or one with the default target, the loopback
// broadcast address, quicker than this test's simulator: the tool still finds only the
// test's own, whose bridge is the one a command then connects to.
TEST_F(ToolTest, DiscoveryHearsOnlyTheTestsOwnSimulator) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows socket bound to one loopback address (under Wine at least) hears "
                    "every loopback broadcast of its port: there only the port held by the test "
                    "keeps other simulators out";
#endif
    sim::SimulatorOptions options;
    options.port = 0;
    options.bridge_name = "intruder";
    options.beacon_port = beaconPort;
    options.beacon_interval = std::chrono::milliseconds(20);
    sim::Simulator intruder(options);
    intruder.Start();
    const ScopedEnvironment window("TAVIKCAN_DISCOVERY_MS", "600");
    const std::string discovery = std::to_string(beaconPort);
    const ToolRun scan = RunTool({"scan", "--discovery-port", discovery, "--window", "600"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(
        Contains(scan.out, " " + std::to_string(simulator->Port()) + "  can0  tavikcan-sim\n"))
        << scan.out;
    EXPECT_FALSE(Contains(scan.out, "intruder")) << scan.out;
    const ToolRun info = RunTool({"info", "--discovery-port", discovery});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "127.0.0.1:" + std::to_string(simulator->Port()) + ", bus can0"))
        << info.out;
}

// Only an interactive stderr is told what the wait is for; a pipe or a file is not.
TEST_F(ToolTest, DiscoveryWaitsAreAnnouncedOnATerminal) {
    if (!CanGiveATerminal())
        GTEST_SKIP() << "the runner cannot give the tool a terminal for stderr and read it back "
                        "(a Windows console is no pipe)";
    const ScopedEnvironment window("TAVIKCAN_DISCOVERY_MS", "600");
    const std::string notice =
        "waiting 0.6 s for bridge beacons on UDP port " + std::to_string(beaconPort) + " ...\n";
    const std::vector<std::vector<std::string>> commands = {
        {"scan", "--window", "600"},
        {"nodes", "--wait", "0"},
        {"sdo", "read", "5", "1008"},
    };
    for (auto args : commands) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--discovery-port", std::to_string(beaconPort)});
        const ToolRun terminal = RunTool(args, std::chrono::seconds(60), {.stderrTerminal = true});
        EXPECT_EQ(terminal.exitCode, 0) << terminal.err;
        EXPECT_EQ(terminal.err.rfind(notice, 0), 0u) << "first on stderr: " << terminal.err;
        const ToolRun piped = RunTool(args);
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_FALSE(Contains(piped.err, "waiting")) << piped.err;
    }
    // A bridge given needs no discovery.
    const ToolRun given = RunTool({"sdo", "read", "5", "1008", "--bridge", "127.0.0.1", "--port",
                                   std::to_string(simulator->Port())},
                                  std::chrono::seconds(60), {.stderrTerminal = true});
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_FALSE(Contains(given.err, "waiting")) << given.err;
}

// A discovered bridge is named with the port of its beacon, and the bus it was asked for.
TEST_F(ToolTest, ErrorsNameTheDiscoveredBridgesPortAndBus) {
    const ScopedEnvironment window("TAVIKCAN_DISCOVERY_MS", "600");
    const ToolRun run = RunTool({"nodes", "--discovery-port", std::to_string(beaconPort), "--bus",
                                 "nosuchbus", "--timeout", "500"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Contains(
        run.err, "cannot connect to the bridge 127.0.0.1:" + std::to_string(simulator->Port()) +
                     ", bus nosuchbus: refused by the bridge"))
        << run.err;
}

}  // namespace
}  // namespace tavikcan::tool::test
