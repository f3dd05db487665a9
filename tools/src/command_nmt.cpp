// `tavikcan nmt`: NMT commands to one node or all, and a node's state.
#include <chrono>
#include <iostream>
#include <thread>

#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "output.h"
#include "session.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

namespace {
struct NmtCommand {
    const char* name;
    std::int32_t specifier;
    std::int32_t expectedState;  // -1: none to wait for
};
constexpr NmtCommand kNmtCommands[] = {
    {"start", TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_OPERATIONAL},
    {"stop", TAVIKCAN_NMT_STOP, TAVIKCAN_NODE_STATE_STOPPED},
    {"preop", TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
    {"reset", TAVIKCAN_NMT_RESET_NODE, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
    {"reset-comm", TAVIKCAN_NMT_RESET_COMMUNICATION, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
};
}  // namespace

int RunNmt(const ParsedArguments& args) {
    const auto& pos = args.positionals;
    if (pos.size() != 2)
        throw UsageError(
            "nmt needs NODE and a command (start, stop, preop, reset, reset-comm, state)");
    CommonOptions common = ReadCommonOptions(args);
    std::uint8_t node = ParseNodeId(pos[0], true);
    const NmtCommand* command = nullptr;
    for (const auto& c : kNmtCommands) {
        if (pos[1] == c.name)
            command = &c;
    }
    if (command == nullptr && pos[1] != "state") {
        throw UsageError("unknown NMT command '" + pos[1] +
                         "' (start, stop, preop, reset, reset-comm, state)");
    }
    if (command == nullptr && node == 0)
        throw UsageError("state needs one node id");

    Session session(common);
    session.Load();
    session.Connect();
    auto& can = session.Can();
    if (command != nullptr) {
        can.SetNodeState(node, command->specifier);
    }
    std::int32_t state = -1;
    if (node != 0) {
        // States come from heartbeats: wait a little for the one that shows the change.
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(common.timeoutMs.value_or(3000));
        state = can.GetNodeState(node);
        while ((command == nullptr ? state == TAVIKCAN_NODE_STATE_UNKNOWN
                                   : state != command->expectedState) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state = can.GetNodeState(node);
        }
    }
    if (common.json) {
        Json result;
        result.Set("node", static_cast<int>(node));
        if (command != nullptr)
            result.Set("command", command->name);
        if (node != 0) {
            result.Set("state", NodeStateName(state));
            result.Set("stateCode", state);
        }
        std::cout << result.Dump() << std::endl;
    } else if (node == 0) {
        std::cout << "all nodes: " << command->name << " sent\n";
    } else {
        std::cout << "node " << int{node} << ": "
                  << (command ? std::string(command->name) + " sent, " : "") << "state "
                  << NodeStateName(state) << "\n";
    }
    return node != 0 && state == TAVIKCAN_NODE_STATE_UNKNOWN ? kExitNoAnswer : kExitOk;
}

}  // namespace tavikcan::tool
