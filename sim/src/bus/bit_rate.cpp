/*
 * Converts between baud indexes and bit rates through one shared table, so both directions agree;
 * an index or rate without an entry gives nullopt.
 */
#include "tavikcan/sim/bit_rate.h"

#include <array>

namespace tavikcan::sim {

namespace {

// Index -> bit/s; 0 marks the index that is not used.
constexpr std::array<std::uint32_t, 9> kBaudTable{1'000'000, 800'000, 500'000, 250'000, 125'000,
                                                  0,         50'000,  20'000,  10'000};

}  // namespace

std::optional<std::uint32_t> BitRateOfBaudIndex(std::uint32_t index) {
    if (index >= kBaudTable.size() || kBaudTable[index] == 0) {
        return std::nullopt;
    }
    return kBaudTable[index];
}

std::optional<std::uint32_t> BaudIndexOfBitRate(std::uint32_t bit_rate) {
    for (std::uint32_t index = 0; index < kBaudTable.size(); ++index) {
        // Without the zero check, a rate of 0 would match the unused slot and return index 5.
        if (bit_rate != 0 && kBaudTable[index] == bit_rate) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace tavikcan::sim
