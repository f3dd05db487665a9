/// \file
/// What Simulator::StartReplay plays into the bus: frames with their times, as a trace
/// file of a real machine holds them (the simulator reads no files: a program reads the
/// file and hands over the frames).
#pragma once

#include <chrono>
#include <cstdint>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

/// One frame of a trace, with its time.
struct ReplayFrame {
    /// Since the start of the trace. A time earlier than the frame before's counts as the
    /// same time.
    std::chrono::microseconds time{0};
    CanFrame frame;  ///< the frame (an error frame's class in `id`)
    /// An error frame of the trace: reported to raw-mode clients as the bridge's error
    /// frames are, with `frame.id` as the error class (`frame`'s other fields unused).
    bool error_frame = false;
};

/// How a replay runs.
struct ReplayOptions {
    /// Start over after the last frame, until StopReplay (or Stop).
    bool loop = false;
};

/// Where a replay stands (Simulator::Replay).
struct ReplayStatus {
    bool running = false;             ///< frames still to come
    std::uint64_t frames_played = 0;  ///< put on the bus, over every pass
    std::uint64_t passes_done = 0;    ///< passes played to their last frame
};

}  // namespace tavikcan::sim
