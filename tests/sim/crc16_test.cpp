// The CRC of SDO block transfers against its published check value and a bit-by-bit
// reference, over lengths that end anywhere within the eight-byte steps.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "node/crc16.h"

namespace {

std::uint16_t BitByBit(const std::vector<std::uint8_t>& data, std::uint16_t crc) {
    for (std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

TEST(Crc16, CheckValue) {
    constexpr std::string_view kCheck = "123456789";
    const std::vector<std::uint8_t> data(kCheck.begin(), kCheck.end());
    EXPECT_EQ(tavikcan::sim::Crc16Ccitt(data), 0x31C3);
}

TEST(Crc16, MatchesTheBitwiseReferenceForEveryLengthAndStart) {
    std::vector<std::uint8_t> data;
    for (std::size_t length = 0; length <= 40; ++length) {
        for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xBEEF}}) {
            EXPECT_EQ(tavikcan::sim::Crc16Ccitt(data, start), BitByBit(data, start))
                << length << " bytes from " << start;
        }
        data.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}

}  // namespace
