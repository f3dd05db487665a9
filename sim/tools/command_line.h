// The command line of `tavikcan-sim`: the simulator's options (the vocabulary it
// shares with `tavikcan sim`, see tavikcan/sim_cli/simulator_command_line.h), --help and
// --version.
#pragma once

#include <string>
#include <vector>

#include "tavikcan/sim_cli/simulator_command_line.h"

namespace tavikcan::sim::tool {

struct CommandLine : cli::SimulatorCommandLine {
    bool help = false;     // --help was given, and the help is printed
    bool version = false;  // --version
};

// Parses the program's arguments (without argv[0]). --help prints the help on stdout.
// Raises cli::UsageError with a message for the user on a bad argument.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The manual page or the completion the build and the shell ask for
// (tavikcan/cli/hidden_commands.h), when `arguments` ask for one: then it is on stdout and
// the result is true. `version` is the program's.
bool ServeHiddenCommand(const std::vector<std::string>& arguments, const std::string& version);

}  // namespace tavikcan::sim::tool
