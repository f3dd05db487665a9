// Ctrl-C handling for the commands that run until interrupted (monitor, sim).
#pragma once

#include <chrono>

namespace tavikcan::tool {

// Installs handlers for SIGINT and SIGTERM (console control events on Windows) that
// only set a flag.
void InstallInterruptHandler();
bool Interrupted();
// Sleeps up to `duration`, returning early (true) once interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace tavikcan::tool
