// Ending a program that runs until interrupted (the simulator, `tavikcan monitor`):
// SIGINT and SIGTERM only set a flag that the main thread looks at; a second one ends
// the process the default way, so a stuck shutdown can still be interrupted. On Windows
// the console's control events do the same: Ctrl-C and Ctrl-Break count as SIGINT,
// closing the console, logging off and shutting down as SIGTERM, so that the programs
// end with the same exit code and stop line as on Linux.
#pragma once

#include <chrono>

namespace tavikcan::cli {

void InstallInterruptHandler();
bool Interrupted();
// "SIGINT" or "SIGTERM"; null while not interrupted.
const char* InterruptName();
// Sleeps up to `duration`, returning early (true) once interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace tavikcan::cli
