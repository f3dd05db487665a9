#pragma once

namespace tavikcan::sim {

// Names the calling thread for debuggers and tools (at most 15 characters on Linux).
void SetCurrentThreadName(const char* name);

}  // namespace tavikcan::sim
