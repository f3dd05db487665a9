// One classic CAN frame as the driver sends and receives it through the bridge.
#pragma once

#include <array>
#include <cstdint>

namespace tavikcan::open_driver {

struct CanFrame {
    std::uint32_t id = 0;  // 11-bit, or 29-bit with `extended`
    bool extended = false;
    bool remote = false;                 // remote (RTR) frame: a DLC, no data
    std::uint8_t dlc = 0;                // 0..8
    std::array<std::uint8_t, 8> data{};  // bytes from dlc on are zero
    // A received frame's time stamp from the bridge (SECS.USECS), in microseconds since
    // the epoch; kNoTime when the message carries none the driver can read.
    std::int64_t timeMicros = kNoTime;

    static constexpr std::int64_t kNoTime = -1;
};

}  // namespace tavikcan::open_driver
