// Time stamps of the frames `tavikcan monitor` shows, in candump's modes (-t a|d|z).
// Take gives the host's: the time the tool got the frame from the library; At the time a
// frame carries (the bridge's, with `monitor --all`).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tavikcan::tool {

enum class TimeStampMode {
    kNone,      // no time stamp (candump's default)
    kAbsolute,  // seconds since the epoch
    kDelta,     // since the previous frame
    kZero,      // since the first frame
};

// "absolute" or "a", "delta" or "d", "zero" or "z"; UsageError for anything else.
TimeStampMode ParseTimeStampMode(const std::string& text);
// "absolute", "delta", "zero": the modes' names.
std::vector<std::string> TimeStampModeNames();

// Takes the stamps in the order the frames are shown; the caller serialises Take.
class FrameClock {
  public:
    struct Stamp {
        std::int64_t epochMicros;  // the absolute time, for the log file
        std::int64_t shownMicros;  // the time in the clock's mode (absolute if kNone)
    };

    explicit FrameClock(TimeStampMode mode) : mode_(mode) {}
    TimeStampMode Mode() const { return mode_; }
    // Relative times come from the steady clock, so that a change of the system time
    // never makes a delta negative.
    Stamp Take();
    // The stamp of a frame that carries its own time (`monitor --all`: the bridge's, or
    // the host's when it sent the frame), microseconds since the epoch. A delta that
    // would go back (two clocks, the bridge's and the host's) is 0.
    Stamp At(std::int64_t epochMicros);
    // "(1700000000.123456)" or "(000.012345)" for a stamp; empty in mode kNone.
    std::string Text(const Stamp& stamp) const;

  private:
    TimeStampMode mode_;
    bool first_ = true;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point previous_{};
    std::int64_t firstMicros_ = 0;     // At: the first frame's time
    std::int64_t previousMicros_ = 0;  // At: the previous frame's time
};

}  // namespace tavikcan::tool
