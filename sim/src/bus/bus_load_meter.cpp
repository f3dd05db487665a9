/*
 * Adds up how long frames occupy a timed bus and turns that into load fractions. Restart sets the
 * origin and the rate, Record adds each finished frame to the total and to a one-second window,
 * and Snapshot combines both with the frame still being sent. At bit rate 0 nothing is recorded
 * and the load holds no busy time.
 */
#include "bus/bus_load_meter.h"

#include <algorithm>

namespace tavikcan::sim {

void BusLoadMeter::Restart(Clock::time_point now, std::uint32_t bit_rate) {
    bit_rate_ = bit_rate;
    since_ = now;
    busy_ = std::chrono::nanoseconds(0);
    frames_ = 0;
    window_.clear();
    window_busy_ = std::chrono::nanoseconds(0);
}

void BusLoadMeter::Record(Clock::time_point start, Clock::time_point end) {
    if (bit_rate_ == 0) {
        return;
    }
    // A frame that began before the count started counts from then.
    start = std::max(start, since_);
    end = std::max(end, start);
    busy_ += end - start;
    ++frames_;
    window_.push_back(Interval{start, end});
    window_busy_ += end - start;
    // Pruning on each record keeps the deque bounded even when nobody asks for a snapshot.
    Prune(end - kWindow);
}

// Frames are in start order, so the oldest is in front and the loop stops at the first one
// reaching into the window.
void BusLoadMeter::Prune(Clock::time_point window_start) {
    while (!window_.empty() && window_.front().end <= window_start) {
        window_busy_ -= window_.front().end - window_.front().start;
        window_.pop_front();
    }
}

BusLoadStats BusLoadMeter::Snapshot(
    Clock::time_point now, std::optional<std::pair<Clock::time_point, Clock::time_point>> on_bus) {
    BusLoadStats load;
    load.bit_rate = bit_rate_;
    if (bit_rate_ == 0) {
        return load;
    }
    now = std::max(now, since_);
    const Clock::time_point window_start = std::max(since_, now - kWindow);
    Prune(window_start);
    std::chrono::nanoseconds in_window = window_busy_;
    // The oldest frame may have begun before the window: only its part inside counts.
    if (!window_.empty() && window_.front().start < window_start) {
        in_window -= window_start - window_.front().start;
    }
    std::chrono::nanoseconds busy = busy_;
    if (on_bus && on_bus->first < now) {
        // A frame lasting from 100 to 200 us, seen at 150 us, adds 50 us.
        const auto part = std::min(on_bus->second, now) - std::max(on_bus->first, window_start);
        if (part.count() > 0) {
            in_window += part;
        }
        busy += std::min(on_bus->second, now) - std::max(on_bus->first, since_);
    }
    load.busy = std::max(busy, std::chrono::nanoseconds(0));
    load.elapsed = now - since_;
    load.frames = frames_;
    // Shorter than a second just after Restart: 250 ms in, 50 ms of traffic is a load of 0.2.
    const auto window_length = now - window_start;
    if (window_length.count() > 0) {
        load.last_second = std::clamp(
            static_cast<double>(std::max(in_window, std::chrono::nanoseconds(0)).count()) /
                static_cast<double>(window_length.count()),
            0.0, 1.0);
    } else {
        load.last_second = 0.0;
    }
    if (load.elapsed.count() > 0) {
        load.since_start = std::clamp(
            static_cast<double>(load.busy.count()) / static_cast<double>(load.elapsed.count()), 0.0,
            1.0);
    } else {
        load.since_start = 0.0;
    }
    return load;
}

}  // namespace tavikcan::sim
