// Running the simulator in the foreground, as `tavikcan-sim` and `tavikcan sim` do.
#pragma once

#include <string>

#include "tavikcan/sim_cli/simulator_command_line.h"

namespace tavikcan::cli {

// Starts the simulator of `line`, prints one line on stdout that names the listen
// address and port (scripts that pass --port 0 read the port from it), writes the
// simulator's log on stderr with --log, and runs until SIGINT or SIGTERM (Ctrl-C) or
// --duration is over; then stops it and prints "<program> stopped (<why>)".
// `program` is how the lines name the program ("tavikcan-sim", "tavikcan sim"); its first
// word starts warnings ("tavikcan: warning: ..."), as errors do. Returns kExitOk. Raises
// CommandError when the simulator refuses the options or a node's EDS file (kExitUsage) or cannot
// start (kExitFailure, e.g. the port is taken).
int RunSimulator(const SimulatorCommandLine& line, const std::string& program);

}  // namespace tavikcan::cli
