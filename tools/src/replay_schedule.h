// The timing of `tavikcan replay`: when each frame of a trace goes out, as canplayer's
// options say, on a fixed grid from the first send (start + offset), so that late sends
// never add up to drift.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavikcan::tool {

struct ReplaySettings {
    std::optional<std::uint64_t> passes = 1;  // -l N; none: for ever (-l i)
    bool ignoreTimes = false;                 // -t: the file's time stamps do not count
    std::chrono::microseconds gap{0};         // -g: between two frames with -t
    // -s: a gap in the file longer than this is skipped (the frame goes at once).
    std::optional<std::chrono::microseconds> skipGapsOver;
    std::optional<std::uint64_t> maxFrames;  // -n: frames in all, over every pass
};

struct ReplayStep {
    std::size_t index = 0;             // of the frame in the list
    std::uint64_t pass = 0;            // from 0
    std::chrono::microseconds due{0};  // since the first frame's send
};

class ReplaySchedule {
  public:
    // `times`: the time stamps of the frames to play, in microseconds, in file order. A
    // time earlier than the one before counts as the same time.
    ReplaySchedule(std::vector<std::int64_t> times, ReplaySettings settings);

    // The next frame to play; none when every pass (or -n) is done.
    std::optional<ReplayStep> Next();
    // From the first frame of a pass to its last.
    std::chrono::microseconds PassLength() const { return passLength_; }
    std::size_t FramesPerPass() const { return gaps_.size(); }
    std::uint64_t Steps() const { return steps_; }

  private:
    std::vector<std::chrono::microseconds> gaps_;  // before each frame of a pass
    ReplaySettings settings_;
    std::chrono::microseconds passLength_{0};
    std::size_t next_ = 0;
    std::uint64_t pass_ = 0;
    std::uint64_t steps_ = 0;
    std::chrono::microseconds due_{0};
};

}  // namespace tavikcan::tool
