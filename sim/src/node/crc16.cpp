#include "node/crc16.h"

#include <array>

namespace tavikcan::sim {

namespace {

// Eight bytes per step, eight tables ("slicing by 8"): a 64 KiB block transfer runs the
// CRC over every byte on the thread that delivers the bus's frames, and one table lookup
// per byte is a chain of dependent loads. kTables[0] is the classic byte table;
// kTables[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        auto crc = static_cast<std::uint16_t>(value << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
        tables[0][value] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned value = 0; value < 256; ++value) {
            const std::uint16_t previous = tables[k - 1][value];
            tables[k][value] =
                static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> data, std::uint16_t crc) {
    const std::uint8_t* at = data.data();
    std::size_t left = data.size();
    while (left >= 8) {
        crc = static_cast<std::uint16_t>(kTables[7][(at[0] ^ (crc >> 8)) & 0xFF] ^
                                         kTables[6][(at[1] ^ crc) & 0xFF] ^ kTables[5][at[2]] ^
                                         kTables[4][at[3]] ^ kTables[3][at[4]] ^ kTables[2][at[5]] ^
                                         kTables[1][at[6]] ^ kTables[0][at[7]]);
        at += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++at) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *at) & 0xFF]);
    }
    return crc;
}

}  // namespace tavikcan::sim
