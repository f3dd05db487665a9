/// \file
/// BusLoadStats: how busy the simulated bus is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tavikcan::sim {

/// How much of the simulated bus's time frames take. Only a timed bus (a bit rate above 0)
/// has a load: on an untimed bus frames take no time, and the fractions are empty rather
/// than a made-up 0.
struct BusLoadStats {
    std::uint32_t bit_rate = 0;  ///< bit/s; 0: untimed
    /// Fraction (0..1) of the last second the bus was busy; while the bus has been timed for
    /// less than a second, of the time since then.
    std::optional<double> last_second;
    /// Fraction of the time since the bus started at this bit rate (Start, or the last change
    /// of the bit rate) the bus was busy.
    std::optional<double> since_start;
    std::chrono::nanoseconds busy{0};     ///< bus time used since then
    std::chrono::nanoseconds elapsed{0};  ///< time since then
    std::uint64_t frames = 0;             ///< frames that went over the bus since then
};

}  // namespace tavikcan::sim
