#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "tavikcan/sim/bus_load.h"

namespace tavikcan::sim {

// Bus time used, since a start instant and over a sliding window of one second. Not
// thread-safe: the bus keeps it under its lock.
class BusLoadMeter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{1};

    // Counting starts anew at `now`, at `bit_rate` (0: untimed, no load).
    void Restart(Clock::time_point now, std::uint32_t bit_rate);
    // A frame kept the bus busy from `start` to `end` (end >= start, in start order, ended by
    // the time it is recorded).
    void Record(Clock::time_point start, Clock::time_point end);
    // The load at `now` (no earlier than the last end recorded); `on_bus` is the transmission in
    // progress, counted up to `now`.
    BusLoadStats Snapshot(Clock::time_point now,
                          std::optional<std::pair<Clock::time_point, Clock::time_point>> on_bus);

  private:
    struct Interval {
        Clock::time_point start;
        Clock::time_point end;
    };
    void Prune(Clock::time_point window_start);

    std::uint32_t bit_rate_ = 0;
    Clock::time_point since_{};
    std::chrono::nanoseconds busy_{0};
    std::uint64_t frames_ = 0;
    std::deque<Interval> window_;              // frames that ended within the window
    std::chrono::nanoseconds window_busy_{0};  // their whole durations
};

}  // namespace tavikcan::sim
