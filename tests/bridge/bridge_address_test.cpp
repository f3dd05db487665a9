// TavikCanBridgeAddress: shared arrays and the text form the traces show.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::ByteArray;
using Interop::TavikCanBridgeAddress;

TEST(BridgeAddress, NewObjectHasNeitherArrayAndSettersShareTheCallersArray) {
    TavikCanBridgeAddress address;
    EXPECT_FALSE(address.IPAddress());
    EXPECT_FALSE(address.MacAddress());
    const ByteArray ip{192, 168, 0, 1, 99};  // any length is stored as it is
    address.IPAddress(ip);
    EXPECT_TRUE(SameArray(address.IPAddress(), ip));
    ip[3] = 7;
    EXPECT_EQ(address.IPAddress()[3], 7);
}

TEST(BridgeAddress, TextFormShowsWhatTheArraysHoldAndNeverReadsPastThem) {
    struct Case {
        ByteArray ip;
        ByteArray mac;
        const char* text;
    };
    const Case cases[] = {
        {ByteArray{10, 0, 0, 5}, ByteArray{0, 26, 43, 60, 77, 94},
         "10.0.0.5 MAC: 00-1A-2B-3C-4D-5E"},
        {ByteArray{255, 100, 9, 199}, ByteArray{255, 254, 171, 205, 239, 1},
         "255.100.9.199 MAC: FF-FE-AB-CD-EF-01"},
        // Bytes past the first 4 and 6 are not part of the address.
        {ByteArray{1, 2, 3, 4, 5, 6}, ByteArray{1, 2, 3, 4, 5, 6, 7, 8},
         "1.2.3.4 MAC: 01-02-03-04-05-06"},
        // Absent or short arrays: each missing byte is shown as a question mark.
        {ByteArray(), ByteArray(), "?.?.?.? MAC: ?-?-?-?-?-?"},
        {ByteArray{10, 1}, ByteArray{0xAB}, "10.1.?.? MAC: AB-?-?-?-?-?"},
        {ByteArray(0), ByteArray{1, 2, 3, 4, 5}, "?.?.?.? MAC: 01-02-03-04-05-?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TavikCanBridgeAddress address;
        address.IPAddress(c.ip);
        address.MacAddress(c.mac);
        EXPECT_EQ(address.ToString(), c.text);
    }
}

}  // namespace
