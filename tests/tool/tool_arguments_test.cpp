// Arguments every command reads the same way: one rule for numbers (identifiers, that
// is COB-IDs, CAN ids, indexes and subindexes, are hexadecimal with or without 0x, as
// candump prints them; node ids, counts, times and values are decimal unless written
// with 0x), times with a fraction, --retries as attempts after the first, and --bridge
// by host name.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

TEST_F(ToolTest, IdentifiersAreHexadecimalWithOrWithoutPrefix) {
    // "305" is the identifier candump shows as 305: the node gets 0x305, not 0x131.
    for (const char* cobId : {"305", "0x305"}) {
        SCOPED_TRACE(cobId);
        auto map = Run({"pdo", "map", "5", "rpdo1", "6200:01:8", "--cob-id", cobId});
        ASSERT_EQ(map.exitCode, 0) << map.out << map.err;
        EXPECT_EQ(simulator->GetNode(5).ReadUnsigned(0x1400, 1) & 0x7FF, 0x305u);
    }
    // Index and subindex are hexadecimal in every form the command takes.
    const std::string expected = "node 5 0x1400:01 = ";
    for (const std::vector<std::string>& entry :
         std::vector<std::vector<std::string>>{{"1400:01"}, {"0x1400:0x1"}, {"1400", "1"}}) {
        std::vector<std::string> args{"sdo", "read", "5"};
        args.insert(args.end(), entry.begin(), entry.end());
        args.insert(args.end(), {"--type", "u32"});
        auto read = Run(args);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_TRUE(Contains(read.out, expected + "773")) << read.out;  // 0x305, in decimal
    }
    // Node ids are decimal: "010" is node 10 (none here), and 0x05 is node 5.
    EXPECT_EQ(Run({"sdo", "read", "0x05", "1000"}).exitCode, 0);
    auto ten = Run({"sdo", "read", "010", "1000"});
    EXPECT_EQ(ten.exitCode, 5) << ten.err;
    EXPECT_TRUE(Contains(ten.err, "SDO read error at A,"))
        << "the library names node 10 in hex: " << ten.err;
    // The rule is stated where a user looks for it.
    EXPECT_TRUE(Contains(RunTool({"--help"}).out, "hexadecimal, with or without 0x"));
}

// A silent node: each attempt waits out the time-out, and each retry is logged.
TEST_F(ToolTest, RetriesAreAttemptsAfterTheFirst) {
    for (const auto& [retries, lines] : {std::pair{"0", 0}, std::pair{"2", 2}}) {
        auto run = Run({"sdo", "read", "9", "1000", "--retries", retries, "--trace"});
        EXPECT_EQ(run.exitCode, 5) << run.err;
        int retried = 0;
        for (std::size_t at = run.err.find("Retrying sdo read"); at != std::string::npos;
             at = run.err.find("Retrying sdo read", at + 1)) {
            ++retried;
        }
        EXPECT_EQ(retried, lines) << "--retries " << retries << "\n" << run.err;
    }
}

TEST_F(ToolTest, DurationTakesAFractionOfASecond) {
    auto monitor = Run({"monitor", "--duration", "0.3"});
    EXPECT_EQ(monitor.exitCode, 0) << monitor.err;
    auto sim = RunTool({"sim", "--port", "0", "--beacon-interval", "0", "--duration", "0.25"});
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
    EXPECT_TRUE(Contains(sim.out, ", for 0.25 s")) << sim.out;
}

TEST_F(ToolTest, BridgeByHostName) {
    auto read = RunTool({"sdo", "read", "5", "1000", "--bridge", "localhost", "--port",
                         std::to_string(simulator->Port()), "--timeout", "500"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(Contains(read.out, "node 5 0x1000:00 = ")) << read.out;

    // A name that cannot be resolved is the bridge's failure; a malformed one, the
    // command line's.
    auto unknown = RunTool({"sdo", "read", "5", "1000", "--bridge", "no-such-bridge.invalid"});
    EXPECT_EQ(unknown.exitCode, 4) << unknown.err;
    EXPECT_TRUE(Contains(unknown.err, "cannot find the bridge 'no-such-bridge.invalid'"))
        << unknown.err;
    for (const char* bad : {"999.1.1.1", "-bridge", "a..b", "bridge_1"}) {
        auto refused = RunTool({"sdo", "read", "5", "1000", "--bridge", bad});
        EXPECT_EQ(refused.exitCode, 2) << bad << ": " << refused.err;
        EXPECT_TRUE(Contains(refused.err, "bad bridge address")) << refused.err;
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
