// Ending a program that runs until interrupted (the simulator, `tavikcan monitor`), or
// a piece of work that must not be cut off (an SDO transfer, which the program ends with
// an abort to the node): SIGINT and SIGTERM only set a flag that the program looks at;
// a second one ends the process the default way, so a stuck shutdown can still be
// interrupted. On Windows
// the console's control events do the same: Ctrl-C and Ctrl-Break count as SIGINT,
// closing the console, logging off and shutting down as SIGTERM, so that the programs
// end with the same exit code and stop line as on Linux.
#pragma once

#include <chrono>

namespace tavikcan::cli {

// For the rest of the process.
void InstallInterruptHandler();

// For the life of the scope: the signals set the flag while at least one scope lives
// (or InstallInterruptHandler was called), and take their default action again once
// the last one ends. Scopes may live on several threads at once.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

bool Interrupted();
// "SIGINT" or "SIGTERM"; null while not interrupted.
const char* InterruptName();
// Sleeps up to `duration`, returning early (true) once interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace tavikcan::cli
