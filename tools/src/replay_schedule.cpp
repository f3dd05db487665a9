#include "replay_schedule.h"

#include <algorithm>

namespace tavikcan::tool {

ReplaySchedule::ReplaySchedule(std::vector<std::int64_t> times, ReplaySettings settings)
    : settings_(settings) {
    gaps_.reserve(times.size());
    // The latest time so far: a frame out of order goes with the one before it, and the
    // next gap counts from the later of the two.
    std::int64_t latest = times.empty() ? 0 : times.front();
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::chrono::microseconds gap{0};
        if (i > 0) {
            if (settings_.ignoreTimes) {
                gap = settings_.gap;
            } else {
                gap = std::chrono::microseconds(std::max<std::int64_t>(times[i] - latest, 0));
                if (settings_.skipGapsOver && gap > *settings_.skipGapsOver) {
                    gap = std::chrono::microseconds(0);
                }
            }
        }
        latest = std::max(latest, times[i]);
        gaps_.push_back(gap);
        passLength_ += gap;
    }
}

std::optional<ReplayStep> ReplaySchedule::Next() {
    if (gaps_.empty() || (settings_.maxFrames && steps_ >= *settings_.maxFrames)) {
        return std::nullopt;
    }
    if (next_ == gaps_.size()) {
        if (settings_.passes && pass_ + 1 >= *settings_.passes) {
            return std::nullopt;
        }
        ++pass_;
        next_ = 0;
    }
    // The first frame of the next pass goes right after the last of the one before, or
    // a gap later when time stamps do not count.
    if (steps_ > 0) {
        due_ += next_ == 0 ? (settings_.ignoreTimes ? settings_.gap : std::chrono::microseconds(0))
                           : gaps_[next_];
    }
    ReplayStep step{next_, pass_, due_};
    ++next_;
    ++steps_;
    return step;
}

}  // namespace tavikcan::tool
