// The program's command line: the simulator's options (shared with `tavikcan sim`).

#include <gtest/gtest.h>

#include "command_line.h"
#include "tavikcan/cli/errors.h"

namespace {

using tavikcan::cli::UsageError;
using tavikcan::sim::tool::ParseCommandLine;

// Passes argument lists straight to ParseCommandLine, without the program name, and checks the
// outcome. Accepted input comes back as one result holding the simulator options, the requested
// nodes and flags such as help or log; refused input surfaces as a UsageError whose text gives the
// reason. Only parsing is exercised: no simulator is started and no port is opened. The tests
// share no state, so they can run in any order.
TEST(CommandLine, OptionsAndNodes) {
    // Both ways of attaching a value are mixed on purpose: `--port 0` takes the next argument,
    // `--bus=can1` carries its own.
    auto parsed = ParseCommandLine({"--port",
                                    "0",
                                    "--bus=can1",
                                    "--node",
                                    "5",
                                    "--node",
                                    "0x10:C:\\eds\\dev.eds",
                                    "--beacon-interval",
                                    "500",
                                    "--discovery-port",
                                    "42001",
                                    "--mac",
                                    "02:00:00:00:00:01",
                                    "--log",
                                    "--no-error-frames",
                                    "--open-timeout",
                                    "250",
                                    "--listen",
                                    "127.0.0.2",
                                    "--name",
                                    "bench-1",
                                    "--duration",
                                    "3"});
    EXPECT_EQ(parsed.options.port, 0);
    EXPECT_EQ(parsed.options.bus_name, "can1");
    // Fatal on a wrong count, because the lines below index both elements.
    ASSERT_EQ(parsed.nodes.size(), 2u);
    EXPECT_EQ(parsed.nodes[0].id, 5);
    // Without a colon the argument is only an id, and the path stays empty.
    EXPECT_TRUE(parsed.nodes[0].edsPath.empty());
    // Ids may be written in hex: 0x10 is 16.
    EXPECT_EQ(parsed.nodes[1].id, 16);
    EXPECT_EQ(parsed.nodes[1].edsPath, "C:\\eds\\dev.eds");  // the path keeps its colon
    EXPECT_EQ(parsed.options.beacon_interval.count(), 500);
    EXPECT_EQ(parsed.options.beacon_port, 42001);
    // Index 5 is the last octet of the address as written, 01.
    EXPECT_EQ(parsed.options.mac[5], 1);
    EXPECT_TRUE(parsed.log);
    EXPECT_FALSE(parsed.options.report_error_frames);
    EXPECT_EQ(parsed.options.bus_open_timeout.count(), 250);
    EXPECT_EQ(parsed.options.listen_host, "127.0.0.2");
    EXPECT_EQ(parsed.options.bridge_name, "bench-1");
    ASSERT_TRUE(parsed.duration.has_value());
    // The option is given in seconds and stored in milliseconds, so 3 becomes 3000.
    EXPECT_EQ(parsed.duration->count(), 3000);
    EXPECT_EQ(ParseCommandLine({"--open-timeout=0"}).options.bus_open_timeout.count(), 0);
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
}

TEST(CommandLine, DefaultsAreTheSimulatorsOwnWithNodesFiveToSeven) {
    const auto parsed = ParseCommandLine({});
    // Comparing with a default-constructed options object lets the port checks follow a changed
    // default; the bus name is pinned to a literal instead.
    const tavikcan::sim::SimulatorOptions defaults;
    EXPECT_EQ(parsed.options.port, defaults.port);
    EXPECT_EQ(parsed.options.bus_name, "can0");
    EXPECT_EQ(parsed.options.beacon_port, defaults.beacon_port);
    EXPECT_FALSE(parsed.log);
    EXPECT_FALSE(parsed.duration.has_value());
    EXPECT_TRUE(parsed.nodes.empty());
    std::vector<int> ids;
    // The fallback nodes come from NodesToStart, while the nodes member stays empty, so a caller
    // can still tell that none was requested.
    for (const auto& node : parsed.NodesToStart()) {
        ids.push_back(node.id);
    }
    EXPECT_EQ(ids, (std::vector<int>{5, 6, 7}));
}

// The help lists the exit codes the simulator can end with, and the rule for numbers.
TEST(CommandLine, HelpListsOnlyTheExitCodesOfTheSimulator) {
    // The parser itself prints the help, so the capture has to surround the call. Each capture
    // must be ended by GetCapturedStdout before another can begin.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* code :
         {"  0  success", "  1  the operation failed", "  2  bad command line"}) {
        EXPECT_NE(help.find(code), std::string::npos) << code << "\n" << help;
    }
    // The spaces are part of the search text: they keep a digit inside some other number or word
    // from counting as a listed code.
    for (const char* code : {"  3  ", "  4  ", "  5  ", "  6  ", "130  "}) {
        EXPECT_EQ(help.find(code), std::string::npos) << code << "\n" << help;
    }
    EXPECT_NE(help.find("hexadecimal, with or without 0x"), std::string::npos) << help;
}

TEST(CommandLine, OlderSpellingsStillWork) {
    // These set the same fields as --beacon-interval, --discovery-port and --log.
    const auto parsed =
        ParseCommandLine({"--beacon-ms", "250", "--beacon-port", "42002", "--log-frames"});
    EXPECT_EQ(parsed.options.beacon_interval.count(), 250);
    EXPECT_EQ(parsed.options.beacon_port, 42002);
    EXPECT_TRUE(parsed.log);
}

TEST(CommandLine, BitRateInBitsPerSecondWithOptionalSuffix) {
    // A suffix multiplies, in either case for k: 125k is 125 * 1000. The range ends 10k and 1M are
    // included, 0 is accepted although it lies below that range, and 33333 shows that a rate need
    // not be a round one.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"125000", 125'000}, {"125k", 125'000},      {"125K", 125'000}, {"1M", 1'000'000},
        {"10k", 10'000},     {"1000000", 1'000'000}, {"0", 0},          {"33333", 33'333},
    };
    for (const auto& [text, rate] : cases) {
        EXPECT_EQ(ParseCommandLine({"--bitrate", text}).options.bit_rate, rate) << text;
    }
    EXPECT_EQ(ParseCommandLine({}).options.bit_rate, 0u);  // untimed unless asked
}

TEST(CommandLine, BadArgumentsAreRefusedWithTheirReason) {
    // The message is only a fragment that the error text must contain, so the wording around it
    // may change freely.
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Many rows sit just past a limit: 65536 for a port, 128 for a node id, 9999 and 1000001 for a
    // bit rate. A duration of 1.0005 s would be 1000.5 ms, which a whole millisecond count cannot
    // hold. 99999999999k exceeds 32 bits even before the suffix is applied, so it must be refused
    // and not wrapped into range.
    const Case cases[] = {
        {{"--port"}, "--port needs a value (N)"},
        {{"--port", "65536"}, "(at most 65535)"},
        {{"--port", "-1"}, "(at least 0)"},
        {{"--node", "128"}, "(at most 127)"},
        {{"--node", "0"}, "(at least 1)"},
        {{"--node", "5:"}, "the EDS path after ':' is empty"},
        {{"--node", "x"}, "bad node id 'x'"},
        {{"--node", "5", "--node", "5"}, "node 5 is given twice"},
        {{"--mac", "00-11-22-33-44"}, "bad MAC address"},
        {{"--log=1"}, "--log"},
        {{"--what"}, "unknown option '--what'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--beacon-interval", "1s"}, "bad value '1s'"},
        {{"--open-timeout", "-5"}, "(at least 0)"},
        {{"--open-timeout", "3600001"}, "(at most 3600000)"},
        {{"--listen", "0.0.0.0"}, "no loopback address"},
        {{"--beacon-target", "10.0.0.255"}, "no loopback address"},
        {{"--bus", "two words"}, "bad bus name"},
        {{"--discovery-port", "0"}, "(at least 1)"},
        {{"--duration", "0"}, "(at least 0.001)"},
        {{"--duration", "1.0005"}, "(at most 3 decimals)"},
        {{"--open-timeout", "2.5"}, "(whole milliseconds expected)"},
        {{"--bitrate", "9999"}, "bad bit rate '9999' (10k to 1M bit/s"},
        {{"--bitrate", "2M"}, "bad bit rate '2M'"},
        {{"--bitrate", "1000001"}, "bad bit rate"},
        {{"--bitrate", "125kbit"}, "bad bit rate"},
        {{"--bitrate", "k"}, "bad bit rate"},
        {{"--bitrate", "-125k"}, "bad bit rate"},
        {{"--bitrate", "99999999999k"}, "bad bit rate"},
    };
    for (const auto& c : cases) {
        try {
            ParseCommandLine(c.arguments);
            // Reached only when parsing returns normally. The failure is not fatal, so the
            // remaining cases still run; an exception of another type would leave the loop and
            // fail the test.
            ADD_FAILURE() << c.arguments[0] << " was taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.arguments[0] << ": " << e.what();
        }
    }
}

}  // namespace
