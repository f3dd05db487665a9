// The data rendering that ends an SDO success line, and its one locale-dependent part.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "comma_locale.h"
#include "sdo_test_access.h"
#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::ByteArray;
using Access = Interop::TavikCanInterfaceTestAccess;

// Shifts rather than a memory copy give the low byte first on any host: 1.0f has the bits 3F800000
// and becomes 00 00 80 3F.
ByteArray BytesOfFloat(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return ByteArray{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

struct IntegerCase {
    ByteArray data;
    // The size handed to the conversion, which may differ from data.size() in either direction.
    std::int32_t size;
    const char* text;
};

// The size alone picks the form: up to 3 gives the integer, exactly 4 adds the float, and more
// than 4 gives an empty text, even for empty data. A negative size counts as 0. The integer is
// little-endian, in upper-case hex without leading zeros: 01 02 03 04 with size 3 leaves out the
// 04 and reads 030201, printed as 30201. Bytes past the size are ignored too, as 77 and 88 are in
// the pi case.
TEST(SdoDataText, SizesUpToFourAndBeyond) {
    const IntegerCase cases[] = {
        {ByteArray{0x2A, 0x01}, 2, " - (UInt32):12A"},
        {ByteArray{0x2A, 0x01}, 0, " - (UInt32):0"},
        {ByteArray{0x2A, 0x01}, -7, " - (UInt32):0"},
        {ByteArray{0x01, 0x02, 0x03, 0x04}, 3, " - (UInt32):30201"},
        {ByteArray{0xFF, 0x00, 0x00, 0x00}, 1, " - (UInt32):FF"},
        {ByteArray{0x00, 0x00, 0x80, 0x3F}, 4, " - (UInt32):3F800000, (float32):1"},
        {ByteArray{0xDB, 0x0F, 0x49, 0x40, 0x77, 0x88}, 4,
         " - (UInt32):40490FDB, (float32):3.141593"},
        {ByteArray{0x00, 0x00, 0x80, 0xBF}, 4, " - (UInt32):BF800000, (float32):-1"},
        {ByteArray{1, 2, 3, 4, 5}, 5, ""},
        {ByteArray{1, 2, 3, 4, 5, 6, 7, 8}, 8, ""},
        {ByteArray(), 8, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Access::ConvertSdoDataToString(c.data, c.size), c.text) << "size " << c.size;
    }
}

// A size larger than the data neither shortens the form nor fails; the missing high bytes read as
// zero. So 00 00 80 with size 4 becomes 00800000, the smallest normal float, and still gets its
// float part, while 01 00 becomes the smallest denormal.
TEST(SdoDataText, BytesThatDataDoesNotHoldCountAsZero) {
    const IntegerCase cases[] = {
        {ByteArray(), 0, " - (UInt32):0"},
        {ByteArray(), 3, " - (UInt32):0"},
        {ByteArray{0x2A}, 3, " - (UInt32):2A"},
        {ByteArray(), 4, " - (UInt32):0, (float32):0"},
        {ByteArray{0x01, 0x00}, 4, " - (UInt32):1, (float32):1.401298E-45"},
        {ByteArray{0x00, 0x00, 0x80}, 4, " - (UInt32):800000, (float32):1.175494E-38"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Access::ConvertSdoDataToString(c.data, c.size), c.text)
            << c.data.size() << " bytes, size " << c.size;
    }
}

struct FloatCase {
    float value;
    const char* text;
};

// Pins where the notation changes. Decimal exponents from -4 to 6 print plainly, so 0.0001 and
// 9999999 stay as they are, while 1e-5 and 1e7 switch to an exponent with a sign and at least two
// digits. Trailing zeros are dropped, and negative zero loses its sign.
TEST(SdoDataText, FloatInGeneralFormatOfSevenDigits) {
    const FloatCase cases[] = {
        {1.0f, "1"},
        {3.14159274f, "3.141593"},
        {-2.5f, "-2.5"},
        {0.1f, "0.1"},
        {100.0f, "100"},
        {1234567.0f, "1234567"},
        {9999999.0f, "9999999"},
        {1e7f, "1E+07"},
        {12345678.0f, "1.234568E+07"},
        {-12345678.0f, "-1.234568E+07"},
        {0.0001f, "0.0001"},
        {0.00012345f, "0.00012345"},
        {1e-5f, "1E-05"},
        {1.5e-5f, "1.5E-05"},
        {0.99999994f, "0.9999999"},
        {1e12f, "1E+12"},               // 999999995904: rounding carries into a new digit
        {12345665.0f, "1.234567E+07"},  // an exact half rounds away from zero
        {std::numeric_limits<float>::max(), "3.402823E+38"},
        {std::numeric_limits<float>::min(), "1.175494E-38"},
        {std::numeric_limits<float>::denorm_min(), "1.401298E-45"},
        {std::bit_cast<float>(0x007FFFFFu), "1.175494E-38"},  // 112 exact digits
        {0.0f, "0"},
        {-0.0f, "0"},
        {std::numeric_limits<float>::infinity(), "Infinity"},
        {-std::numeric_limits<float>::infinity(), "-Infinity"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        const std::string text = Access::ConvertSdoDataToString(BytesOfFloat(c.value), 4);
        const std::string prefix = ", (float32):";
        const auto at = text.find(prefix);
        // Must stop the test here: npos plus the prefix length would wrap round to a small offset,
        // and the comparison below would run on unrelated text.
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + prefix.size()), c.text) << "bits of " << c.value;
    }
}

TEST(SdoDataText, FloatFollowsTheCurrentLocale) {
    // A named object, so the locale stays in force for every check below and the previous one
    // returns at the end of the test, even if a check fails.
    CommaLocale comma;
    EXPECT_EQ(Access::ConvertSdoDataToString(ByteArray{0xDB, 0x0F, 0x49, 0x40}, 4),
              " - (UInt32):40490FDB, (float32):3,141593");
    // Only the decimal point changes with the locale; the exponent part stays the same.
    EXPECT_EQ(Access::ConvertSdoDataToString(BytesOfFloat(12345678.0f), 4),
              " - (UInt32):4B3C614E, (float32):1,234568E+07");
    // Integers stay ungrouped.
    EXPECT_EQ(Access::ConvertSdoDataToString(BytesOfFloat(1234567.0f), 4),
              " - (UInt32):4996B438, (float32):1234567");
    // Streams group hex digits as well, so a number written through one under this locale would
    // come out as 1E.240.
    EXPECT_EQ(Access::ConvertSdoDataToString(ByteArray{0x40, 0xE2, 0x01}, 3), " - (UInt32):1E240");
}

}  // namespace
