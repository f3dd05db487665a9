/*
 * Returns the exit code table as one fixed string; the numbers are written out by hand, so a
 * change to the ExitCode enum has to be repeated in this text.
 */
#include "tavikcan/cli/exit_codes.h"

namespace tavikcan::cli {

std::string ExitCodeTable() {
    return "  0  success\n"
           "  1  the operation failed (an error not listed below)\n"
           "  2  bad command line: unknown command or option, bad number, node id or index\n"
           "  3  the driver library cannot be loaded or lacks an entry point\n"
           "  4  no bridge found, or the connection was refused, failed or lost\n"
           "  5  the node did not answer (unknown or silent node, SDO time-out)\n"
           "  6  the node refused the SDO transfer (abort code in the message)\n";
}

}  // namespace tavikcan::cli
