/// \file
/// CanFrame: one classic CAN frame on the simulated bus.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavikcan::sim {

/// One classic CAN frame as it travels on the simulated bus.
struct CanFrame {
    std::uint32_t id = 0;   ///< 11-bit (0..0x7FF) or, with `extended`, 29-bit identifier
    bool extended = false;  ///< 29-bit identifier
    bool remote = false;    ///< remote (RTR) frame: has a DLC, carries no data
    std::uint8_t dlc = 0;   ///< 0..8
    std::array<std::uint8_t, 8> data{};  ///< bytes beyond dlc are zero

    friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

/// Text form for logs, e.g. "605 [8] 40 00 10 00 00 00 00 00" or "705 [1] RTR".
std::string ToString(const CanFrame& frame);

}  // namespace tavikcan::sim
