#include "tavikcan/master/sync_schedule.h"

#include <algorithm>

namespace Tavik::Metrology::Can::TavikCan::Master {

SyncSchedule::SyncSchedule(Clock::time_point start, std::chrono::nanoseconds period)
    : start_(start), period_(period) {}

std::chrono::nanoseconds SyncSchedule::LateAfter(std::chrono::nanoseconds period) {
    return std::max<std::chrono::nanoseconds>(period / 10, std::chrono::milliseconds(1));
}

SyncSchedule::Clock::time_point SyncSchedule::Next(Clock::time_point now) {
    const auto due = start_ + period_ * static_cast<std::int64_t>(slot_);
    if (now - due >= period_) {
        // The slot whose time `now` is in is still due: the ones before it are gone.
        const auto current = static_cast<std::uint64_t>((now - start_) / period_);
        summary_.skipped += current - slot_;
        slot_ = current;
    }
    return start_ + period_ * static_cast<std::int64_t>(slot_);
}

void SyncSchedule::Sent(Clock::time_point sent) {
    const auto due = start_ + period_ * static_cast<std::int64_t>(slot_);
    if (sent - due > LateAfter(period_)) {
        ++summary_.late;
    }
    if (summary_.sent == 0) {
        first_ = sent;
    }
    ++summary_.sent;
    ++slot_;
    summary_.elapsed = sent - first_;
    summary_.meanPeriod = summary_.sent > 1
                              ? summary_.elapsed / static_cast<std::int64_t>(summary_.sent - 1)
                              : std::chrono::nanoseconds(0);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
