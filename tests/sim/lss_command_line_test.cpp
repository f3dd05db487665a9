// The simulator's LSS options: --unconfigured N, --node unconfigured:EDS[:SERIAL],
// --lss-store FILE.

#include <gtest/gtest.h>

#include "command_line.h"
#include "tavikcan/cli/errors.h"

namespace {

using tavikcan::cli::UsageError;
using tavikcan::sim::tool::ParseCommandLine;

// Each kind of node lands in its own place: the count in unconfigured.built_in, EDS devices in
// unconfigured.eds in the order given, and a plain "5" in nodes. The repeated --node options add
// up; a later one does not replace an earlier one.
TEST(LssCommandLine, UnconfiguredNodesBesideConfiguredOnes) {
    const auto parsed = ParseCommandLine({"--unconfigured", "3", "--node", "5", "--node",
                                          "unconfigured:C:\\eds\\dev.eds:0x1234", "--node",
                                          "unconfigured:dev.eds", "--lss-store", "lss.txt"});
    EXPECT_EQ(parsed.unconfigured.built_in, 3u);
    ASSERT_EQ(parsed.unconfigured.eds.size(), 2u);
    // The colon of the drive letter stays in the path; only the last one, before 0x1234, splits
    // off the serial.
    EXPECT_EQ(parsed.unconfigured.eds[0].eds_path, "C:\\eds\\dev.eds");
    EXPECT_EQ(parsed.unconfigured.eds[0].serial, 0x1234u);
    EXPECT_EQ(parsed.unconfigured.eds[1].eds_path, "dev.eds");
    EXPECT_FALSE(parsed.unconfigured.eds[1].serial);
    ASSERT_EQ(parsed.nodes.size(), 1u);
    EXPECT_EQ(parsed.nodes[0].id, 5);
    EXPECT_EQ(parsed.options.lss_store, std::filesystem::path("lss.txt"));
}

// The default nodes, three of them, stand in only when the command line asks for no node at all.
// Unconfigured ones count as asked for, so NodesToStart is then empty.
TEST(LssCommandLine, UnconfiguredNodesAloneStartNoDefaultNodes) {
    EXPECT_TRUE(ParseCommandLine({"--unconfigured", "2"}).NodesToStart().empty());
    EXPECT_TRUE(ParseCommandLine({"--node", "unconfigured:dev.eds"}).NodesToStart().empty());
    EXPECT_EQ(ParseCommandLine({}).NodesToStart().size(), 3u);
    EXPECT_TRUE(ParseCommandLine({}).options.lss_store.empty());
}

TEST(LssCommandLine, BadValuesAreRefusedWithTheirReason) {
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"--unconfigured", "0"}, "'0' is no number of nodes from 1 to 127"},
        {{"--unconfigured", "128"}, "'128' is no number of nodes from 1 to 127"},
        {{"--unconfigured", "many"}, "'many' is no number of nodes"},
        {{"--node", "unconfigured:"}, "the EDS path after 'unconfigured:' is empty"},
        {{"--node", "unconfigured:dev.eds:0x100000000"}, "does not fit 32 bits"},
        {{"--lss-store"}, "--lss-store needs a value"},
    };
    // The last argument labels the row in a failure; for the row without a value that is the
    // option itself.
    for (const auto& [arguments, message] : rows) {
        SCOPED_TRACE(arguments.back());
        try {
            ParseCommandLine(arguments);
            // This records a failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
