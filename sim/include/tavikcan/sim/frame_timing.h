/// \file
/// How long a frame keeps a CAN bus busy, bit by bit.
#pragma once

#include <chrono>
#include <cstdint>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

/// The bits `frame` occupies on a classic CAN bus: start of frame up to the CRC (with the
/// stuff bits its actual bits and CRC-15 need), CRC delimiter, ACK slot and delimiter, end
/// of frame, and the 3-bit intermission that keeps the next frame apart. A remote frame
/// carries no data bits whatever its DLC; a data frame carries min(dlc, 8) bytes. Extended
/// (29-bit) frames are counted with their SRR, IDE, identifier extension and r1 bits.
std::uint32_t FrameBitCount(const CanFrame& frame);

/// How long `frame` keeps a bus at `bit_rate` bit/s busy (FrameBitCount bit times, rounded
/// to the nearest nanosecond). `bit_rate` must be positive.
std::chrono::nanoseconds FrameDuration(const CanFrame& frame, std::uint32_t bit_rate);

}  // namespace tavikcan::sim
