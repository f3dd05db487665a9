// tavikcan: the command-line host of the client library. `tavikcan demo` shows the
// library at work against the embedded simulator; the other subcommands work against
// any bridge.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "session.h"

namespace tavikcan::tool {

namespace {

constexpr OptionSpec kNoOptions[1] = {{"help", nullptr, "show this help"}};
constexpr OptionSpec kScanOptions[] = {
    {"window", "MS", "how long to listen for beacons (default 3100)"}};
constexpr OptionSpec kNodesOptions[] = {
    {"wait", "MS", "how long to watch the bus for nodes before listing them (default 1500)"},
    {"probe", "ID", "ask this node directly (FindNode) instead of watching; repeatable"}};
constexpr OptionSpec kSdoOptions[] = {
    {"type", "TYPE", "value type: u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool str unicode hex"},
    {"eds", "FILE", "EDS file of the node: names and data types of its entries"},
    {"max-size", "N", "largest entry a read accepts (default 4096 bytes)"},
    {"retries", "N", "attempts of one transfer (default 1)"}};
constexpr OptionSpec kMonitorOptions[] = {
    {"cob-id", "HEX",
     "COB-ID to receive (default: TPDO1..4 of every node, 0x181-0x4FF); repeatable"},
    {"duration", "S", "stop after this many seconds (default: until interrupted)"},
    {"pdo-buffer", "N",
     "PDOs the driver keeps until they are fetched (default: the driver's); when it overflows, "
     "the overrun is shown"}};
constexpr OptionSpec kSimOptions[] = {
    {"node", "ID[:EDS]",
     "a node: built-in I/O device, or made from an EDS file; repeatable (default 5, 6, 7)"},
    {"bus", "NAME", "bus name (default vcan0)"},
    {"beacon-ms", "MS", "beacon interval, 0 for none (default 2000)"},
    {"log-frames", nullptr, "log every frame on the bus"},
    {"duration", "S", "stop after this many seconds (default: until interrupted)"}};

constexpr Command kCommands[] = {
    {"demo", "demo", "walk the library through its typical sequence against an embedded simulator",
     "Starts a simulated bridge with three nodes on loopback (free ports), loads the driver and\n"
     "shows discovery, connection, nodes, SDO, PDOs, NMT, an emergency and an SDO abort.\n"
     "Needs no hardware and no arguments; takes a few seconds.",
     kNoOptions, RunDemo},
    {"scan", "scan", "list the bridges that announce themselves by beacon", "", kScanOptions,
     RunScan},
    {"nodes", "nodes", "list the nodes on the bus with state, name and identity",
     "Watches the bus for --wait ms (heartbeats, boot-ups, PDOs), then reads 0x1008 and 0x1018 of\n"
     "every node seen.",
     kNodesOptions, RunNodes},
    {"sdo", "sdo read NODE INDEX[:SUB] [SUB] | sdo write NODE INDEX[:SUB] [SUB] VALUE",
     "read or write an object-dictionary entry",
     "INDEX and SUB are hexadecimal (1018:02, 0x1018 2); with --eds an entry may also be named\n"
     "(\"Device Name\"). NODE is 1..127. Reads guess the type unless --type or the EDS file gives "
     "it;\n"
     "writes need a type.",
     kSdoOptions, RunSdo},
    {"nmt", "nmt NODE|all start|stop|preop|reset|reset-comm | nmt NODE state",
     "send an NMT command, or show a node's state", "", kNoOptions, RunNmt},
    {"monitor", "monitor", "show PDOs and emergencies live, with per-COB-ID counts",
     "Runs until interrupted (Ctrl-C) or --duration ends, then prints the counts.", kMonitorOptions,
     RunMonitor},
    {"sim", "sim", "run the bridge simulator in the foreground",
     "Listens on 127.0.0.1 (--port, default 29536; 0 picks a free port) and sends beacons to\n"
     "127.255.255.255 (--discovery-port, default 42000) until interrupted.",
     kSimOptions, RunSim},
    {"info", "info", "show the driver's version and the bridge's settings and firmware", "",
     kNoOptions, RunInfo},
};

void PrintOptions(std::span<const OptionSpec> options) {
    for (const auto& option : options) {
        std::string left = std::string("  --") + option.name +
                           (option.valueName ? std::string(" ") + option.valueName : "");
        std::cout << left << std::string(left.size() < 26 ? 26 - left.size() : 1, ' ')
                  << option.help << "\n";
    }
}

void PrintMainHelp() {
    std::cout << "Usage: tavikcan COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                 "The command-line host of the tavikcan client library: CANopen devices behind a\n"
                 "CAN-to-Ethernet bridge. Start with `tavikcan demo`.\n\nCommands:\n";
    for (const auto& command : kCommands) {
        std::string name = std::string("  ") + command.name;
        std::cout << name << std::string(12 - name.size(), ' ') << command.summary << "\n";
    }
    std::cout << "\nCommon options:\n";
    PrintOptions(CommonOptionSpecs());
    std::cout << "\n`tavikcan COMMAND --help` shows a command's own options.\n\n"
                 "Exit codes:\n"
                 "  0  success\n"
                 "  1  the operation failed (a driver error not listed below)\n"
                 "  2  bad command line: unknown command or option, bad number, node id or index\n"
                 "  3  the driver library cannot be loaded or lacks an entry point\n"
                 "  4  no bridge found, or the connection was refused, failed or lost\n"
                 "  5  the node did not answer (unknown or silent node, SDO time-out)\n"
                 "  6  the node refused the SDO transfer (abort code in the message)\n"
                 "Interrupting monitor or sim with Ctrl-C ends them normally (exit 0).\n";
}

void PrintCommandHelp(const Command& command) {
    std::cout << "Usage: tavikcan " << command.usage << " [OPTIONS]\n\n"
              << command.summary << ".\n";
    if (*command.details != '\0')
        std::cout << command.details << "\n";
    bool ownOptions =
        !(command.options.size() == 1 && std::string(command.options[0].name) == "help");
    if (ownOptions) {
        std::cout << "\nOptions:\n";
        PrintOptions(command.options);
    }
    std::cout << "\nCommon options:\n";
    PrintOptions(CommonOptionSpecs());
    std::cout << "\nExit codes: see `tavikcan --help`.\n";
}

const Command* FindCommand(const std::string& name) {
    for (const auto& command : kCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

int Main(std::vector<std::string> args) {
    bool json = false;
    for (const auto& arg : args)
        json = json || arg == "--json";
    return RunReportingErrors(json, [&]() -> int {
        if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            if (args.size() >= 2 && FindCommand(args[1])) {
                PrintCommandHelp(*FindCommand(args[1]));
                return kExitOk;
            }
            PrintMainHelp();
            return args.empty() ? kExitUsage : kExitOk;
        }
        const Command* command = FindCommand(args[0]);
        if (command == nullptr) {
            throw UsageError("unknown command '" + args[0] + "'");
        }
        std::vector<OptionSpec> optionSpecs(CommonOptionSpecs().begin(), CommonOptionSpecs().end());
        for (const auto& option : command->options) {
            if (std::string(option.name) != "help")
                optionSpecs.push_back(option);
        }
        std::vector<std::string> rest(args.begin() + 1, args.end());
        ParsedArguments parsed = ParseArguments(rest, optionSpecs);
        if (parsed.Has("help")) {
            PrintCommandHelp(*command);
            return kExitOk;
        }
        return command->run(parsed);
    });
}

}  // namespace

std::span<const Command> AllCommands() {
    return kCommands;
}

std::uint8_t ParseNodeId(const std::string& text, bool allowBroadcast) {
    if (allowBroadcast && text == "all")
        return 0;
    return static_cast<std::uint8_t>(
        ParseInteger(text, allowBroadcast ? 0 : 1, 127,
                     allowBroadcast ? "node id (1..127 or all)" : "node id (1..127)"));
}

}  // namespace tavikcan::tool

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tavikcan::tool::Main(std::move(args));
}
