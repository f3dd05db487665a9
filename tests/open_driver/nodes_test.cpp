// Network management through the open driver: the node table, node states from
// heartbeats and node guarding, NMT commands and the active node probe.
#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using OpenDriverNodes = SimulatorTest;

TEST_F(OpenDriverNodes, NodeTableShowsTheNodesOnTheBus) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t table[128];
    ASSERT_TRUE(WaitUntil([&] {
        // 0xEE is neither of the values expected below, so an entry that the call did not write
        // cannot pass. The fill is repeated for each poll.
        std::memset(table, 0xEE, sizeof(table));
        return Api().EnumerateNodes(table) == TAVIKCAN_RESULT_SUCCESS && table[5] == 2 &&
               table[6] == 2;
    }));
    for (int i = 0; i < 128; ++i) {
        if (i != 5 && i != 6) {
            EXPECT_EQ(table[i], TAVIKCAN_NODE_NOT_DETECTED) << i;
        }
    }
    EXPECT_EQ(Api().EnumerateNodes(nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverNodes, StatesFollowNmtCommands) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t state = 0;
    ASSERT_EQ(Api().GetNodeState(5, &state), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(state, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL);

    // One NMT command, and the state each of the two nodes must have afterwards. Both are checked
    // every time, so a command that reaches the wrong node is noticed.
    struct Step {
        std::uint8_t node;
        std::uint8_t command;
        std::uint8_t expected5;
        std::uint8_t expected6;
    };
    // The order matters, because each step starts from the states the last one left. In the third
    // step, for example, only node 6 is started, and node 5 must remain stopped from the broadcast
    // before it.
    const Step steps[] = {
        {5, TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
        {0, TAVIKCAN_NMT_STOP, TAVIKCAN_NODE_STATE_STOPPED, TAVIKCAN_NODE_STATE_STOPPED},
        {6, TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_STOPPED, TAVIKCAN_NODE_STATE_OPERATIONAL},
        {0, TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
        {5, TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
        {5, TAVIKCAN_NMT_RESET_NODE, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
        {6, TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_OPERATIONAL},
        {6, TAVIKCAN_NMT_RESET_COMMUNICATION, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL,
         TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "command " << int(s.command) << " to " << int(s.node));
        ASSERT_EQ(Api().SetNodeState(s.node, s.command), TAVIKCAN_RESULT_SUCCESS);
        // The simulator's nodes are checked before the driver, which tells a command that never
        // arrived from a state that was reported wrongly. The cast needs sim::NmtState to use the
        // same numbers as the driver's constants.
        ASSERT_TRUE(WaitUntil([&] {
            return Node(5).State() == sim::NmtState{s.expected5} &&
                   Node(6).State() == sim::NmtState{s.expected6};
        }));
        // A reset node reports boot-up first; the driver passes on what the node says.
        ASSERT_TRUE(WaitUntil([&] {
            std::uint8_t s5 = 0, s6 = 0;
            return Api().GetNodeState(5, &s5) == 1 && Api().GetNodeState(6, &s6) == 1 &&
                   s5 == s.expected5 && s6 == s.expected6;
        }));
    }
    EXPECT_EQ(Api().SetNodeState(5, 0x03), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetNodeState(128, TAVIKCAN_NMT_START), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().GetNodeState(5, nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverNodes, StateWithoutHeartbeatComesFromNodeGuarding) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // Object 0x1017 is the producer heartbeat time, a 16-bit value in milliseconds, and zero turns
    // the heartbeat off. The start command comes afterwards, so no regular heartbeat can report
    // the operational state.
    CAN_SDORESULT result = Write(5, 0x1017, 0, {0, 0});  // heartbeat off
    ASSERT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().SetNodeState(5, TAVIKCAN_NMT_START), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t state = 0;
    ASSERT_TRUE(WaitUntil([&] {
        return Api().GetNodeState(5, &state) == 1 && state == TAVIKCAN_NODE_STATE_OPERATIONAL;
    }));
    // A node that is not there has no state.
    ASSERT_EQ(Api().GetNodeState(20, &state), TAVIKCAN_RESULT_SUCCESS);
    // The call itself succeeds for an absent node. The variable still held OPERATIONAL from the
    // loop above, so UNKNOWN must have been written by this call.
    EXPECT_EQ(state, TAVIKCAN_NODE_STATE_UNKNOWN);
}

TEST_F(OpenDriverNodes, FindNodeProbesOneNode) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t answer = 0xEE;
    ASSERT_EQ(Api().FindNode(6, &answer), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(answer, TAVIKCAN_FIND_NODE_FOUND);
    // A missing node is an answer, not an error: the call succeeds and the result is in the output
    // byte.
    ASSERT_EQ(Api().FindNode(20, &answer), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(answer, TAVIKCAN_FIND_NODE_NOT_FOUND);
    // A stopped node answers no SDO, but node guarding still finds it.
    ASSERT_EQ(Api().SetNodeState(5, TAVIKCAN_NMT_STOP), TAVIKCAN_RESULT_SUCCESS);
    // A probe sent before the node has stopped could still be answered by SDO and would not
    // exercise node guarding.
    ASSERT_TRUE(WaitUntil([&] { return Node(5).State() == sim::NmtState::kStopped; }));
    ASSERT_EQ(Api().FindNode(5, &answer), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(answer, TAVIKCAN_FIND_NODE_FOUND);
    // 0 means all nodes in NMT and is not the id of a single one, so it cannot be probed.
    EXPECT_EQ(Api().FindNode(0, &answer), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().FindNode(5, nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace open_driver_test
