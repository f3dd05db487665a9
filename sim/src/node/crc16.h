#pragma once

#include <cstdint>
#include <span>

namespace tavikcan::sim {

// CRC-16-CCITT as SDO block transfers use it: polynomial 0x1021, initial value 0, no
// reflection, no final XOR.
std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> data, std::uint16_t crc = 0);

}  // namespace tavikcan::sim
