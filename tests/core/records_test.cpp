// Byte layouts of the driver records, as the driver sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace {

using tavikcan_test::BytesOf;
using Bytes = std::vector<std::uint8_t>;

// Compares bytes with fields in both directions: the address record is filled by field and read as
// bytes, the other two are filled by memcpy and read by field. The multi-byte values expected
// there hold on a little-endian host.
TEST(DriverRecords, BridgeAddressIsTenBytesWithoutGaps) {
    CAN_BRIDGEADDR array[2] = {{{{10, 0, 0, 5}}, {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}},
                               {{{10, 0, 0, 6}}, {{1, 2, 3, 4, 5, 6}}}};
    EXPECT_EQ(BytesOf(array[0]), (Bytes{0x0A, 0, 0, 5, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(array);
    EXPECT_EQ(raw[10], 10);  // the next entry begins at byte 10
    EXPECT_EQ(raw[13], 6);
}

TEST(DriverRecords, SdoResultAndEmergencyReadAsLaidOut) {
    const std::uint8_t sdoBytes[12] = {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    CAN_SDORESULT sdo;
    std::memcpy(&sdo, sdoBytes, sizeof(sdo));
    EXPECT_EQ(sdo.size, 4);
    EXPECT_EQ(sdo.resultCode, 1);
    EXPECT_EQ(sdo.abortCode, 0u);

    // The first four bytes, low byte first, give 0xFF00. The two 0xEE at the end lie beyond the
    // five-byte error field and must not show up in it.
    const std::uint8_t emcyBytes[12] = {0x00, 0xFF, 0, 0, 0x01, 1, 2, 3, 4, 5, 0xEE, 0xEE};
    CAN_EMCYMSG emcy;
    std::memcpy(&emcy, emcyBytes, sizeof(emcy));
    EXPECT_EQ(emcy.errorCode, 0xFF00u);
    EXPECT_EQ(emcy.errorRegister, 1);
    EXPECT_EQ(Bytes(emcy.manufacturerErrorField, emcy.manufacturerErrorField + 5),
              (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace
