// Exit codes of the project's programs (`tavikcan`, `tavikcan-sim`): one table, so that
// a script reads the same code the same way whichever program it runs.
#pragma once

#include <initializer_list>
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
    // SIGINT or SIGTERM ended a transfer: it was aborted towards the node (128 + SIGINT,
    // what a shell reports for a program that Ctrl-C ended).
    kExitInterrupted = 130,
};

// The table for --help, one code a line, indented by two spaces: every code, or those
// `codes` names (a program lists only the codes it uses).
std::string ExitCodeTable();
std::string ExitCodeTable(std::initializer_list<ExitCode> codes);

}  // namespace tavikcan::cli
