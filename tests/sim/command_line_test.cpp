// The program's command line.

#include <gtest/gtest.h>

#include <stdexcept>

#include "command_line.h"

namespace {

using tavikcan::sim::tool::ParseCommandLine;

TEST(CommandLine, OptionsAndNodes) {
    auto parsed = ParseCommandLine({"--port", "0", "--bus=can1", "--node", "5", "--node",
                                    "0x10:C:\\eds\\dev.eds", "--beacon-interval", "500",
                                    "--beacon-port", "42001", "--mac", "02:00:00:00:00:01", "--log",
                                    "--no-error-frames", "--open-timeout", "250"});
    EXPECT_EQ(parsed.options.port, 0);
    EXPECT_EQ(parsed.options.bus_name, "can1");
    ASSERT_EQ(parsed.nodes.size(), 2u);
    EXPECT_EQ(parsed.nodes[0].id, 5);
    EXPECT_TRUE(parsed.nodes[0].eds_path.empty());
    EXPECT_EQ(parsed.nodes[1].id, 16);
    EXPECT_EQ(parsed.nodes[1].eds_path, "C:\\eds\\dev.eds");  // the path keeps its colon
    EXPECT_EQ(parsed.options.beacon_interval.count(), 500);
    EXPECT_EQ(parsed.options.beacon_port, 42001);
    EXPECT_EQ(parsed.options.mac[5], 1);
    EXPECT_TRUE(parsed.log);
    EXPECT_FALSE(parsed.options.report_error_frames);
    EXPECT_EQ(parsed.options.bus_open_timeout.count(), 250);
    EXPECT_EQ(ParseCommandLine({"--open-timeout=0"}).options.bus_open_timeout.count(), 0);
    EXPECT_TRUE(ParseCommandLine({}).nodes.empty());  // the program adds its default nodes
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
}

TEST(CommandLine, BadArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--node", "128"},
        {"--node", "0"},
        {"--node", "5:"},
        {"--node", "x"},
        {"--node", "5", "--node", "5"},
        {"--mac", "00-11-22-33-44"},
        {"--log=1"},
        {"--what"},
        {"--beacon-interval", "1s"},
        {"--open-timeout", "-5"},
        {"--open-timeout", "3600001"},
    };
    for (const auto& arguments : bad) {
        EXPECT_THROW(ParseCommandLine(arguments), std::invalid_argument) << arguments[0];
    }
}

}  // namespace
