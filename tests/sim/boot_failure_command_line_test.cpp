// The simulator's options for boot failures: --identity, --operational and the faults
// no-heartbeat, heartbeat-stops, refuse-write and operational on the command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "command_line.h"
#include "tavikcan/cli/errors.h"

namespace {

using tavikcan::cli::UsageError;
using tavikcan::sim::tool::ParseCommandLine;
namespace sim = tavikcan::sim;

TEST(BootFailureCommandLine, IdentitiesAndOperationalNodes) {
    const auto parsed = ParseCommandLine(
        {"--node", "5", "--node", "6", "--identity", "5:vendor=0x1234,serial=7", "--identity",
         "0x06:device-type=0x20192,product=1026,revision=0x20001", "--operational", "5",
         "--operational", "0x06", "--fault", "refuse-write=5,index=1017,sub=0"});
    ASSERT_EQ(parsed.identities.size(), 2u);
    EXPECT_EQ(parsed.identities[0].node, 5);
    sim::DeviceIdentity five;
    five.vendor_id = 0x1234;
    five.serial = 7;
    EXPECT_EQ(parsed.identities[0].identity, five);
    EXPECT_EQ(parsed.identities[1].node, 6);
    sim::DeviceIdentity six;
    six.device_type = 0x20192;
    six.product_code = 0x402;  // 1026: values are decimal unless 0x
    six.revision = 0x20001;
    EXPECT_EQ(parsed.identities[1].identity, six);
    EXPECT_EQ(sim::ToString(six), "device-type=0x00020192,product=0x00000402,revision=0x00020001");
    EXPECT_EQ(parsed.operational, (std::vector<std::uint8_t>{5, 6}));
    ASSERT_EQ(parsed.faults.size(), 1u);
    EXPECT_EQ(parsed.faults[0].kind, sim::FaultKind::kRefuseWrite);
    EXPECT_TRUE(ParseCommandLine({}).identities.empty());
    EXPECT_TRUE(ParseCommandLine({}).operational.empty());
}

TEST(BootFailureCommandLine, BadValuesAreRefusedInWords) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--identity", "5"}, "identity '5' is no N:KEY=VALUE[,KEY=VALUE...]"},
        {{"--identity", "5:"},
         "identity: no values given (device-type, vendor, product, "
         "revision, serial, as KEY=VALUE)"},
        {{"--identity", "x:vendor=1"}, "node id 'x' is no number from 1 to 127"},
        {{"--identity", "128:vendor=1"}, "node id '128' is no number from 1 to 127"},
        {{"--identity", "5:colour=1"},
         "'colour' is no identity value (device-type, vendor, product, revision, serial)"},
        {{"--identity", "5:vendor"}, "vendor needs a value (vendor=0x1234)"},
        {{"--identity", "5:vendor=0x100000000"}, "vendor '0x100000000' is no 32-bit number"},
        {{"--identity", "5:serial=12ab"}, "serial '12ab' is no 32-bit number"},
        {{"--identity", "5:vendor=1,,serial=2"}, "an empty item"},
        {{"--identity", "5:vendor=1,vendor=2"}, "vendor is given twice"},
        {{"--identity", "5:vendor=1", "--identity", "5:serial=2"},
         "--identity: node 5 is given twice (give its values in one"},
        {{"--operational", "0"}, "(at least 1)"},
        {{"--operational", "128"}, "(at most 127)"},
        {{"--operational", "5", "--operational", "5"}, "--operational: node 5 is given twice"},
        {{"--fault", "refuse-write=5"}, "refuse-write needs the object's index"},
        {{"--fault", "heartbeat-stops=5,after-start=1.0001"}, "after-start '1.0001'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        try {
            ParseCommandLine(c.arguments);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

#ifndef _WIN32
struct ProgramRun {
    int exit_code = -1;
    std::string output;  // stdout and stderr
};

ProgramRun RunSimulator(const std::string& arguments) {
    ProgramRun run;
    FILE* pipe = ::popen(
        (std::string(TAVIKCAN_SIM_PROGRAM) + " --port 0 --beacon-interval 0 " + arguments + " 2>&1")
            .c_str(),
        "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

TEST(BootFailureCommandLine, NodesTheSimulatorLacksStopItBeforeTheStart) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the program through the POSIX shell";
#else
    const std::pair<const char*, const char*> rows[] = {
        {"--identity 9:vendor=1",
         "tavikcan-sim: error: --identity 9:vendor=0x00000001: there is no node 9 (nodes 5 6 7)"},
        {"--node 5 --operational 6",
         "tavikcan-sim: error: --operational 6: there is no node 6 (nodes 5)"},
        {"--fault no-heartbeat=8", "--fault no-heartbeat=8: there is no node 8 (nodes 5 6 7)"},
        {"--fault refuse-write=5,index=9999,sub=2",
         "tavikcan-sim: error: --fault refuse-write=5,index=9999,sub=2: node 5 has no object "
         "9999sub2"},
    };
    for (const auto& [arguments, message] : rows) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = RunSimulator(arguments);
        EXPECT_EQ(run.exit_code, 2) << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
    }
#endif
}

TEST(BootFailureCommandLine, OptionsReachTheNodes) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the program through the POSIX shell";
#else
    // The program says what each node was set up with, and the log what the nodes do; it
    // runs briefly and ends.
    const ProgramRun run = RunSimulator(
        "--duration 0.5 --log --identity 5:serial=7 --operational 6 --fault no-heartbeat=7 "
        "--fault refuse-write=5,index=1017 --fault heartbeat-stops=6,after-start=2");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* line :
         {"node 5 identifies as serial=0x00000007", "node 6 operational from the start",
          "node 06: starts operational", "fault no-heartbeat=7 in force",
          "node 07: heartbeat suppressed", "fault refuse-write=5,index=1017 in force",
          "node 05: refuses writes to 1017 with abort 08000020",
          "node 06: heartbeat stops 2000 ms after a start"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
#endif
}

}  // namespace
