// The trace file of the simulator's --replay, read into the frames the simulator plays
// (tavikcan/sim/replay.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/sim/replay.h"

namespace tavikcan::cli {

struct SimulatorReplay {
    std::vector<sim::ReplayFrame> frames;  // times from the first frame
    std::vector<std::string> channels;     // of the file, in the order they first come
    std::chrono::microseconds length{0};   // from the first frame to the last
};

// Reads the trace at the UTF-8 `path` ("-": standard input), in `format` (log, asc,
// trc) or else the one of the path's extension. Every interface or channel of the file
// goes onto the one bus. UsageError when the format cannot be told; CommandError
// (kExitUsage) naming the file, and the line where one applies, when it cannot be read.
SimulatorReplay ReadSimulatorReplay(const std::string& path,
                                    const std::optional<std::string>& format);

}  // namespace tavikcan::cli
