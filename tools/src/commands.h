// The subcommands of the tool. Each runs with its parsed arguments and returns an exit
// code (errors.h); errors it raises are reported by main.
#pragma once

#include <span>
#include <string>

#include "arguments.h"

namespace tavikcan::tool {

struct Command {
    const char* name;
    const char* usage;                    // "sdo read NODE INDEX[:SUB] [SUB]"
    const char* summary;                  // one line for the command list
    const char* details;                  // more help text, may be empty
    std::span<const OptionSpec> options;  // besides the common ones
    int (*run)(const ParsedArguments& args);
};

std::span<const Command> AllCommands();

int RunScan(const ParsedArguments& args);
int RunNodes(const ParsedArguments& args);
int RunSdo(const ParsedArguments& args);
int RunNmt(const ParsedArguments& args);
int RunMonitor(const ParsedArguments& args);
int RunSim(const ParsedArguments& args);
int RunInfo(const ParsedArguments& args);
int RunDemo(const ParsedArguments& args);

// Node id of the command line: 1..127 (0 too with `allowBroadcast`); UsageError otherwise.
std::uint8_t ParseNodeId(const std::string& text, bool allowBroadcast = false);

}  // namespace tavikcan::tool
