#include "view/rate_window.h"

#include <algorithm>

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

std::int64_t RateWindow::TickOf(TimePoint time) {
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count() /
           kSlice.count();
}

void RateWindow::Count(Service service, TimePoint now) {
    const std::int64_t tick = TickOf(now);
    if (firstTick_ == kNoTick) {
        firstTick_ = tick;
    }
    Slice& slice = slices_[static_cast<std::size_t>(((tick % kSlices) + kSlices) % kSlices)];
    if (slice.tick != tick) {
        slice.tick = tick;
        slice.frames.fill(0);
    }
    ++slice.frames[static_cast<std::size_t>(service)];
}

RateWindow::Rates RateWindow::PerSecond(TimePoint now) const {
    Rates rates{};
    const std::int64_t tick = TickOf(now);
    if (firstTick_ == kNoTick || tick <= firstTick_) {
        return rates;
    }
    const std::int64_t covered = std::min(kSlices, tick - firstTick_);
    for (const Slice& slice : slices_) {
        if (slice.tick >= tick - covered && slice.tick < tick) {
            for (std::size_t i = 0; i < kServiceCount; ++i) {
                rates[i] += slice.frames[i];
            }
        }
    }
    const double seconds = static_cast<double>(covered * kSlice.count()) / 1000.0;
    for (double& rate : rates) {
        rate /= seconds;
    }
    return rates;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
