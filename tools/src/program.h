// The tool's command line: the commands, the common options before or after them,
// --help on every level, --version; and the run of the command given.
#pragma once

#include <string>
#include <vector>

namespace tavikcan::tool {

// Runs the tool with `args` (without the program name); returns the exit code.
int Main(std::vector<std::string> args);

}  // namespace tavikcan::tool
