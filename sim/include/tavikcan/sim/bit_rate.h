/// \file
/// The bit rates of the simulated bus and CANopen's baud-rate index.
#pragma once

#include <cstdint>
#include <optional>

namespace tavikcan::sim {

/// The lowest bit rate of a timed bus: 10 kbit/s (0 is the untimed bus).
inline constexpr std::uint32_t kMinBitRate = 10'000;
/// The highest bit rate of a timed bus: 1 Mbit/s.
inline constexpr std::uint32_t kMaxBitRate = 1'000'000;
/// Whether `bit_rate` is 0 (untimed) or within kMinBitRate..kMaxBitRate.
constexpr bool IsValidBitRate(std::uint32_t bit_rate) {
    return bit_rate == 0 || (bit_rate >= kMinBitRate && bit_rate <= kMaxBitRate);
}

/// The bit-rate table of CANopen's baud-rate index (the bridge's `setconfig` BAUD):
/// 0 = 1000, 1 = 800, 2 = 500, 3 = 250, 4 = 125, 6 = 50, 7 = 20, 8 = 10 kbit/s (5 is not
/// used). Nothing for an index outside it.
std::optional<std::uint32_t> BitRateOfBaudIndex(std::uint32_t index);
/// The index of `bit_rate` in that table, if it is there.
std::optional<std::uint32_t> BaudIndexOfBitRate(std::uint32_t bit_rate);

}  // namespace tavikcan::sim
