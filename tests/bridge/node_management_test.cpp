// The node table and the network state of single nodes: narrowing to the driver's
// 8 bits, the values returned and the trace lines.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::TavikCanNetworkManagement;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Table = std::array<std::uint8_t, CAN_NODE_TABLE_SIZE>;

// Checks the node operations from three sides: the value handed back, the bytes the driver
// received and the trace lines written. The fixture gives each test its own loaded interface,
// while the fake driver's answers are set beforehand through free functions and its recorded calls
// are read back by entry and index. The tests count on LoadedInterface leaving that record empty,
// since they read from index 0 and one expects a total of four. Where a test loops over cases, it
// opens a new LogCapture in each pass so that a case is compared with its own lines only.
class NodeManagement : public ::testing::Test {
  protected:
    void SetUp() override { can = LoadedInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

TEST(NetworkManagementConstants, HoldTheLimitsOfNodeIds) {
    // Checked while compiling, so a changed limit stops the build instead of failing a test run.
    static_assert(TavikCanNetworkManagement::MaxNodes == 127u);
    static_assert(TavikCanNetworkManagement::MaxNodeId == 127u);
    static_assert(TavikCanNetworkManagement::BroadcastNodeId == 0u);
    // The comparisons above would also hold for another integer type, so the exact type is checked
    // separately.
    static_assert(
        std::is_same_v<decltype(TavikCanNetworkManagement::MaxNodes), const std::uint32_t>);
    // Shows that the class can be instantiated; the attribute keeps the unused variable from
    // raising a warning.
    [[maybe_unused]] TavikCanNetworkManagement constants;
}

TEST_F(NodeManagement, EnumerateTracesDetectedNodesOfTheFirst127Entries) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint8_t>> entries;
        Lines lines;
    };
    // An entry counts as detected only when its value is 2, and its index is the node id. The scan
    // covers 0 to 126: with 2 at 0, 126 and 127 the trace reports two nodes, 0x0 and 0x7E. Values
    // 1, 3 and 255 are passed over.
    const Case cases[] = {
        {"two nodes",
         {{5, 2}, {10, 2}},
         {"EnumerateNodes detected 2 nodes.", "Detected node 0x5.", "Detected node 0xA."}},
        {"none", {}, {"EnumerateNodes detected 0 nodes."}},
        {"first and last entry",
         {{0, 2}, {126, 2}, {127, 2}},
         {"EnumerateNodes detected 2 nodes.", "Detected node 0x0.", "Detected node 0x7E."}},
        {"other values",
         {{1, 1}, {2, 3}, {3, 255}, {64, 2}},
         {"EnumerateNodes detected 1 nodes.", "Detected node 0x40."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces zero the table, so entries a case does not list read as not detected.
        Table table{};
        for (const auto& [index, value] : c.entries) {
            table[index] = value;
        }
        fake_driver::SetNodeTable(table);
        LogCapture capture;
        const Interop::ByteArray result = can->EnumerateNodes();
        ASSERT_EQ(result.size(), 128u);
        // The caller gets all 128 entries unfiltered, including the last one, which the trace
        // leaves out.
        EXPECT_EQ(Bytes(result.begin(), result.end()), Bytes(table.begin(), table.end()));
        EXPECT_EQ(capture.Lines(), c.lines);
    }
}

TEST_F(NodeManagement, EnumerateReturnsANewTableEachTime) {
    Table table{};
    table[7] = 2;
    fake_driver::SetNodeTable(table);
    const auto first = can->EnumerateNodes();
    const auto second = can->EnumerateNodes();
    EXPECT_FALSE(SameArray(first, second));
    // const fixes the array handle, not its elements, so this write compiles. If both results
    // shared storage, second[7] would now read 0.
    first[7] = 0;
    EXPECT_EQ(second[7], 2);
}

TEST_F(NodeManagement, FindNodePassesTheIdAndReturnsTheAnswer) {
    LogCapture capture;
    // 200 does not fit a signed byte, so a sign-extending conversion would return -56 instead.
    fake_driver::SetFindNodeAnswer(200);
    EXPECT_EQ(can->FindNode(26), 200);
    EXPECT_EQ(fake_driver::GetCall(Entry::FindNode, 0).bytes, Bytes{26});
    // The id is traced in hexadecimal, 26 as 0x1A, but the result in decimal.
    EXPECT_EQ(capture.Lines(), Lines{"FindNode - id: 0x1A, result: 200"});
}

TEST_F(NodeManagement, GetNodeStatePassesTheLowByteAndTracesTheIdAsGiven) {
    struct Case {
        std::int32_t nodeId;
        std::uint8_t sent;
        const char* line;
    };
    // The driver gets nodeId modulo 256: 261 is 0x105 and sends 5, while -1 sends 255. The trace
    // keeps all 32 bits, so -1 appears as 0xFFFFFFFF.
    const Case cases[] = {
        {5, 5, "GetNodeState - id: 0x5, result: 255"},
        {261, 5, "GetNodeState - id: 0x105, result: 255"},
        {-1, 255, "GetNodeState - id: 0xFFFFFFFF, result: 255"},
        {0, 0, "GetNodeState - id: 0x0, result: 255"},
    };
    fake_driver::SetNodeState(255);  // returned widened without sign
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodeId);
        LogCapture capture;
        EXPECT_EQ(can->GetNodeState(c.nodeId), 255);
        // Calls are recorded in order for each entry, so the running index picks the one this case
        // just made.
        EXPECT_EQ(fake_driver::GetCall(Entry::GetNodeState, index++).bytes, Bytes{c.sent});
        EXPECT_EQ(capture.Lines(), Lines{c.line});
    }
}

TEST_F(NodeManagement, SetNodeStatePassesBothLowBytesAndTracesTheValuesAsGiven) {
    struct Case {
        std::int32_t nodeId;
        std::int32_t command;
        Bytes sent;
        const char* line;
    };
    // Both arguments are cut to their low byte: 385 is 0x181 and sends 129, and -127 sends 129 as
    // well. Only the trace tells them apart, with the command in signed decimal and the id in
    // hexadecimal.
    const Case cases[] = {
        {0, 1, {0, 1}, "SetNodeState - id: 0x0, command: 1"},  // broadcast, nothing special
        {3, 385, {3, 129}, "SetNodeState - id: 0x3, command: 385"},
        {-2, -127, {254, 129}, "SetNodeState - id: 0xFFFFFFFE, command: -127"},
        {0x17F, 0x80, {0x7F, 0x80}, "SetNodeState - id: 0x17F, command: 128"},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture capture;
        can->SetNodeState(c.nodeId, c.command);
        EXPECT_EQ(fake_driver::GetCall(Entry::SetNodeState, index++).bytes, c.sent);
        EXPECT_EQ(capture.Lines(), Lines{c.line});
    }
}

TEST_F(NodeManagement, WithTracingOffValuesStillComeBackAndNothingIsWritten) {
    Table table{};
    table[9] = 2;
    fake_driver::SetNodeTable(table);
    fake_driver::SetFindNodeAnswer(4);
    fake_driver::SetNodeState(0x7F);
    // At Debug level the trace lines are filtered out, so the values below must not depend on a
    // line being written.
    LogCapture capture(Logging::LogLevel::Debug);
    EXPECT_EQ(can->EnumerateNodes()[9], 2);
    EXPECT_EQ(can->FindNode(9), 4);
    EXPECT_EQ(can->GetNodeState(9), 0x7F);
    can->SetNodeState(9, 2);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(NodeManagement, OperationsIgnoreTheConnectionState) {
    // Guards the premise: on a connected interface the four calls would prove nothing.
    ASSERT_FALSE(can->IsConnected());
    can->EnumerateNodes();
    can->FindNode(1);
    can->GetNodeState(1);
    can->SetNodeState(1, 1);
    EXPECT_EQ(fake_driver::TotalCallCount(), 4u);
}

}  // namespace
