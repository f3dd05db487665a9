/*
 * Builds the text of an exit code table, one line per code with its number and meaning. The
 * version without arguments lists the codes that Meaning knows and passes them to the other one,
 * which keeps the order it is given. A new code needs both a case in Meaning and a place in that
 * list.
 */
#include "tavikcan/cli/exit_codes.h"

namespace tavikcan::cli {

namespace {

const char* Meaning(ExitCode code) {
    switch (code) {
        case kExitOk:
            return "success";
        case kExitFailure:
            return "the operation failed (an error not listed below)";
        case kExitUsage:
            return "bad command line: unknown command or option, bad number, node id or index";
        case kExitDriver:
            return "the driver library cannot be loaded or lacks an entry point";
        case kExitBridge:
            return "no bridge found, or the connection was refused, failed or lost";
        case kExitNoAnswer:
            return "the node did not answer (unknown or silent node, SDO time-out)";
        case kExitSdoAborted:
            return "the node refused the SDO transfer (abort code in the message)";
        case kExitInterrupted:
            return "interrupted (Ctrl-C, SIGTERM) during an SDO transfer, which was aborted";
    }
    // Reached for a value without a case above; its table line then has no words.
    return "";
}

}  // namespace

std::string ExitCodeTable() {
    return ExitCodeTable({kExitOk, kExitFailure, kExitUsage, kExitDriver, kExitBridge,
                          kExitNoAnswer, kExitSdoAborted, kExitInterrupted});
}

std::string ExitCodeTable(std::initializer_list<ExitCode> codes) {
    std::string table;
    for (ExitCode code : codes) {
        std::string number = std::to_string(static_cast<int>(code));
        // Right-aligns to three places, so 0 becomes "  0"; the test keeps the unsigned
        // subtraction from wrapping for longer numbers.
        number.insert(0, number.size() < 3 ? 3 - number.size() : 0, ' ');
        table += number + "  " + Meaning(code) + "\n";
    }
    return table;
}

}  // namespace tavikcan::cli
