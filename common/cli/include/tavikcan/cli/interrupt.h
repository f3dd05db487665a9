// Ending a program that runs until interrupted (the simulator, `tavikcan monitor`):
// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and console close on Windows) only set a flag
// that the main thread looks at; a second one ends the process the default way, so a
// stuck shutdown can still be interrupted.
#pragma once

#include <chrono>

namespace tavikcan::cli {

void InstallInterruptHandler();
bool Interrupted();
// "SIGINT", "SIGTERM" or "console control event"; null while not interrupted.
const char* InterruptName();
// Sleeps up to `duration`, returning early (true) once interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace tavikcan::cli
