#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_item.h"

namespace tavikcan::sim {

// The log lines about frames refused because their sender's transmit queue was full. An
// episode is a sender's run of refused frames: it begins with the first refusal and is
// over once a second has passed without one (a flood keeps it going, since every slot that
// frees is taken again at once). It gets one line, with its count, when it is over, and
// while it lasts at most one a second: a flood of millions of frames makes a few lines.
// Not thread-safe: the bus keeps it under its lock and writes the lines after unlocking.
class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};

    explicit RefusalLog(std::size_t queue_limit) : queue_limit_(queue_limit) {}

    // A frame of `item`'s sender was refused at `now`. True if that began an episode
    // (NextDue changed).
    bool Refused(const BusItem& item, Clock::time_point now);
    // Appends the lines due by `now`: episodes that are over, and those that have refused
    // frames since their last line a second ago.
    void Collect(Clock::time_point now, std::vector<std::string>& lines);
    // When Collect next has a line to write.
    std::optional<Clock::time_point> NextDue() const;
    // The bus stops: every episode is over now.
    void CloseAll(std::vector<std::string>& lines);

  private:
    struct Episode {
        std::string sender;
        Clock::time_point start;
        Clock::time_point last_refusal;
        Clock::time_point last_line;  // or the start, before the first line
        std::uint64_t refused = 0;
        std::uint64_t unreported = 0;  // refused since the last line
    };
    // `ending`: the line of an episode that is over, ", none since" or ", the bus stopped".
    std::string Line(const Episode& episode, Clock::time_point now, const char* ending) const;

    std::size_t queue_limit_;
    std::map<SenderKey, Episode> episodes_;
};

}  // namespace tavikcan::sim
