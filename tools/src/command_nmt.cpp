// `tavikcan nmt`: NMT commands to one node or all, and a node's state.
#include <chrono>
#include <iostream>
#include <thread>

#include "arguments.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

namespace {
// One word of COMMAND, with the specifier SetNodeState is given for it and the state Run then
// waits to see.
struct NmtAction {
    const char* name;
    std::int32_t specifier;
    std::int32_t expectedState;  // -1: none to wait for
};
// Parsing, the offered choices and the wait all read this table. The usage line, the help text and
// the message in CheckNmtCommand spell the words out again and must be changed along with it. Both
// resets expect pre-operational, the state a CANopen node enters after its boot-up.
constexpr NmtAction kNmtActions[] = {
    {"start", TAVIKCAN_NMT_START, TAVIKCAN_NODE_STATE_OPERATIONAL},
    {"stop", TAVIKCAN_NMT_STOP, TAVIKCAN_NODE_STATE_STOPPED},
    {"preop", TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
    {"reset", TAVIKCAN_NMT_RESET_NODE, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
    {"reset-comm", TAVIKCAN_NMT_RESET_COMMUNICATION, TAVIKCAN_NODE_STATE_PRE_OPERATIONAL},
};

// Returns null for "state" as well as for an unknown word, so a caller that must tell them apart
// has to test for "state" itself. The pointer is into the constant table and stays valid.
const NmtAction* FindNmtAction(const std::string& name) {
    for (const auto& c : kNmtActions) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

// The words COMMAND takes.
std::vector<std::string> NmtCommandNames() {
    std::vector<std::string> names;
    for (const auto& action : kNmtActions) {
        names.push_back(action.name);
    }
    // "state" sends nothing and so has no row in the table; it is added by hand to be offered as a
    // choice.
    names.push_back("state");
    return names;
}

// Runs while the command line is parsed. Run relies on it: once it has passed, a null action can
// only mean "state".
void CheckNmtCommand(const std::string& name) {
    if (FindNmtAction(name) == nullptr && name != "state") {
        throw UsageError("unknown NMT command '" + name +
                         "' (start, stop, preop, reset, reset-comm, state)");
    }
}

class NmtCommand final : public Command {
  public:
    NmtCommand() : Command("nmt", "send an NMT command, or show a node's state") {}

    std::string Details() const override {
        return "COMMAND is start, stop, preop, reset or reset-comm, sent to NODE (1..127) or to "
               "all; or state, which shows NODE's state. After a command to one node, waits "
               "(up to --timeout, default 3000 ms) for the heartbeat that shows its new state.";
    }

    // Both arguments are positional, so the order of the two add_option calls is the order on the
    // command line: NODE, then COMMAND. The id parsed in the check is dropped, and Run parses the
    // text again.
    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "NODE|all start|stop|preop|reset|reset-comm|state [OPTIONS]");
        app.add_option("NODE", nodeText_, "node id 1..127, or all")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text, true); }));
        cli::SetChoices(app.add_option("COMMAND", commandText_,
                                       "start, stop, preop, reset, reset-comm, or state")
                            ->required()
                            ->type_name("")
                            ->check(cli::Checked(CheckNmtCommand)),
                        NmtCommandNames());
    }

    int Run(const CommonOptions& common) override {
        // "all" comes back as 0, which is also the broadcast address of CANopen's NMT message. The
        // tests for node 0 below mean "all nodes".
        const std::uint8_t node = ParseNodeId(nodeText_, true);
        const NmtAction* action = FindNmtAction(commandText_);
        // Refused before a session is opened. The output for all nodes depends on this, since it
        // uses action without testing it.
        if (action == nullptr && node == 0)
            throw UsageError("state needs one node id");

        Session session(common);
        session.Load();
        session.Connect();
        auto& can = session.Can();
        if (action != nullptr) {
            can.SetNodeState(node, action->specifier);
        }
        // Stays -1 when the command goes to all nodes: no state is waited for, and none is
        // printed.
        std::int32_t state = -1;
        if (node != 0) {
            // States come from heartbeats: wait a little for the one that shows the change.
            auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(common.timeoutMs.value_or(3000));
            state = can.GetNodeState(node);
            // "5 start" waits until node 5 shows operational; "5 state" is content with the first
            // state that is known. The state is read once before the loop, so a time-out of 0
            // still gives a reading.
            while ((action == nullptr ? state == TAVIKCAN_NODE_STATE_UNKNOWN
                                      : state != action->expectedState) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                state = can.GetNodeState(node);
            }
        }
        if (common.json) {
            Json result;
            result["node"] = static_cast<int>(node);
            if (action != nullptr)
                result["command"] = action->name;
            if (node != 0) {
                result["state"] = NodeStateName(state);
                result["stateCode"] = state;
            }
            PrintJson(result);
        } else if (node == 0) {
            std::cout << "all nodes: " << action->name << " sent\n";
        } else {
            // A std::uint8_t would be printed as a character, hence the int. When the time ran out
            // this is the last state read, which need not be the one the command asked for.
            std::cout << "node " << int{node} << ": "
                      << (action ? std::string(action->name) + " sent, " : "") << "state "
                      << NodeStateName(state) << "\n";
        }
        // Only an unknown state counts as no answer. A node that reports a state other than the
        // expected one still gives kExitOk, and so does a command to all nodes.
        return node != 0 && state == TAVIKCAN_NODE_STATE_UNKNOWN ? kExitNoAnswer : kExitOk;
    }

  private:
    std::string nodeText_;
    std::string commandText_;
};

}  // namespace

std::unique_ptr<Command> MakeNmtCommand() {
    return std::make_unique<NmtCommand>();
}

}  // namespace tavikcan::tool
