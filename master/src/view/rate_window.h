// Frames per second by CANopen service over the last second, as a window that slides in
// tenths of a second: a reading lags the bus by at most 100 ms and costs no more than ten
// additions per service. Not thread-safe: NetworkView's lock guards it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/bus_statistics.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

class RateWindow {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Rates = std::array<double, kServiceCount>;

    void Count(Service service, TimePoint now);
    // Over the tenths of a second before the one `now` is in: the last ten, or fewer while
    // the window has not seen a second since its first frame.
    Rates PerSecond(TimePoint now) const;

  private:
    static constexpr std::int64_t kSlices = 10;
    static constexpr std::int64_t kNoTick = std::numeric_limits<std::int64_t>::min();

    struct Slice {
        std::int64_t tick = kNoTick;
        std::array<std::uint32_t, kServiceCount> frames{};
    };

    static std::int64_t TickOf(TimePoint time);

    std::array<Slice, kSlices> slices_{};
    std::int64_t firstTick_ = kNoTick;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
