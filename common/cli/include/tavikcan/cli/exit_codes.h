// Exit codes of the project's programs (`tavikcan`, `tavikcan-sim`): one table, so that
// a script reads the same code the same way whichever program it runs.
#pragma once

#include <string>

namespace tavikcan::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,     // the operation failed (any error not listed below)
    kExitUsage = 2,       // bad command line: unknown option, bad number, node id or index
    kExitDriver = 3,      // the driver library cannot be loaded or lacks an entry point
    kExitBridge = 4,      // no bridge found, or the connection was refused, failed or lost
    kExitNoAnswer = 5,    // the node did not answer (unknown or silent node, SDO time-out)
    kExitSdoAborted = 6,  // the node refused the SDO transfer (abort code)
};

// The table for --help, one code a line, indented by two spaces.
std::string ExitCodeTable();

}  // namespace tavikcan::cli
