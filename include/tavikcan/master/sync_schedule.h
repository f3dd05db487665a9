/// \file
/// The timing of `tavikcan sync`: SYNC times on a fixed grid (start + k * period), so
/// that late wake-ups never add up to drift, and the figures of the summary.
#pragma once

#include <chrono>
#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What a SYNC producer sent, and how well it kept its period.
struct SyncSummary {
    std::uint64_t sent = 0;     ///< SYNCs sent
    std::uint64_t late = 0;     ///< sent more than LateAfter(period) after their time
    std::uint64_t skipped = 0;  ///< times passed by a whole period before a send could start
    std::chrono::nanoseconds elapsed{0};     ///< from the first send to the last
    std::chrono::nanoseconds meanPeriod{0};  ///< elapsed / (sent - 1); 0 below two sends
};

/// The grid of SYNC times: each is due at start + n x period, whatever the wake-ups did.
/// Used from one thread (the producer's).
class SyncSchedule {
  public:
    /// The clock of the grid.
    using Clock = std::chrono::steady_clock;

    /// The first SYNC is due at `start`. `period` is more than zero.
    SyncSchedule(Clock::time_point start, std::chrono::nanoseconds period);

    /// A send that starts this long after its time counts as late: a tenth of the period,
    /// but at least 1 ms (what a loaded host's wake-up may take).
    static std::chrono::nanoseconds LateAfter(std::chrono::nanoseconds period);

    /// When the next SYNC is due, seen at `now`. A time that `now` has passed by a whole
    /// period or more is skipped (counted in the summary) rather than caught up with: a
    /// stalled host never sends a burst of SYNCs.
    Clock::time_point Next(Clock::time_point now);
    /// The SYNC due at the time Next gave went out at `sent`.
    void Sent(Clock::time_point sent);

    /// What was sent so far.
    const SyncSummary& Summary() const { return summary_; }

  private:
    Clock::time_point start_;
    std::chrono::nanoseconds period_;
    std::uint64_t slot_ = 0;  ///< of the next SYNC
    Clock::time_point first_;
    SyncSummary summary_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
