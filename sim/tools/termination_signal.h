#pragma once

namespace tavikcan::sim::tool {

// Call first in main, before any thread starts: from then on SIGINT and SIGTERM (Ctrl+C,
// Ctrl+Break and console close on Windows) only end WaitForTerminationSignal.
void PrepareTerminationSignals();
// Blocks until one of those signals arrives; returns a name for the log.
const char* WaitForTerminationSignal();

}  // namespace tavikcan::sim::tool
