// Numbers, addresses and bus names as users type them, and the words of a refusal.
#include <gtest/gtest.h>

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"

namespace tavikcan::cli {
namespace {

// Feeds typed text to the number, address and bus name parsers and compares either the value or
// the exact refusal. Refused numbers and bus names go through the helper below, which runs a parse
// and returns the UsageError's text, or "(taken)" if nothing was thrown; another kind of error
// escapes and fails the test. ParseIpv4 is checked without it, because it reports bad text with an
// empty optional.
std::string Refusal(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(taken)";
}

TEST(Numbers, IntegersInRangeAreTakenInDecimalOrHex) {
    struct Case {
        const char* text;
        // Both limits are inclusive: -128 and 127 are accepted for the range -128 to 127.
        std::int64_t min, max;
        // Reads bare digits as hexadecimal, so "1A" gives 26. Without it a 0x prefix still selects
        // hexadecimal, as in "0x7F".
        bool hex;
        std::int64_t value;
    };
    // The smallest 64-bit value is the delicate row: its digits without the sign are one more than
    // INT64_MAX, so they cannot be held as a positive int64 and negated afterwards.
    const Case cases[] = {
        {"0", 0, 10, false, 0},
        {"-0", 0, 10, false, 0},
        {"127", -128, 127, false, 127},
        {"-128", -128, 127, false, -128},
        {"0x7F", -128, 127, false, 127},
        {"-0x80", -128, 127, false, -128},
        {"1A", 0, 0xFFFF, true, 0x1A},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, false, INT64_MIN},
        {"9223372036854775807", INT64_MIN, INT64_MAX, false, INT64_MAX},
        {"-7", -10, -5, false, -7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInteger(c.text, c.min, c.max, "value", c.hex), c.value) << c.text;
    }
    // This value is beyond int64, which is why unsigned numbers have a parser of their own.
    EXPECT_EQ(ParseUnsigned("18446744073709551615", UINT64_MAX, "value"), UINT64_MAX);
    EXPECT_EQ(ParseUnsigned("ff", 0xFF, "value", true), 0xFFu);
}

// Out of range on either side names that side's limit; text that is no number says so.
TEST(Numbers, RefusalsNameTheTextAndTheLimitOnItsSide) {
    struct Case {
        std::function<void()> parse;
        const char* message;
    };
    // A number too long for 64 bits is still reported as out of range, not as bad text. The limit
    // follows the notation of the input: "0x100" is answered with 0xFF, and "10000" read as
    // hexadecimal is 65536, one above 0xFFFF.
    const Case cases[] = {
        {[] { ParseInteger("-129", -128, 127, "i8 value"); },
         "i8 value '-129' is out of range (at least -128)"},
        {[] { ParseInteger("128", -128, 127, "i8 value"); },
         "i8 value '128' is out of range (at most 127)"},
        {[] { ParseInteger("-1", 0, 255, "u8 value"); },
         "u8 value '-1' is out of range (at least 0)"},
        {[] { ParseInteger("-4", -10, -5, "value"); }, "value '-4' is out of range (at most -5)"},
        {[] { ParseInteger("-9223372036854775809", INT64_MIN, INT64_MAX, "value"); },
         "value '-9223372036854775809' is out of range (at least -9223372036854775808)"},
        {[] { ParseInteger("99999999999999999999", 0, 10, "value"); },
         "value '99999999999999999999' is out of range (at most 10)"},
        {[] { ParseUnsigned("-1", 255, "u8 value"); },
         "u8 value '-1' is out of range (at least 0)"},
        {[] { ParseUnsigned("0x100", 0xFF, "byte"); },
         "byte '0x100' is out of range (at most 0xFF)"},
        {[] { ParseUnsigned("10000", 0xFFFF, "index", true); },
         "index '10000' is out of range (at most 0xFFFF)"},
        {[] { ParseUnsigned("", 10, "port"); }, "bad port '' (a number expected)"},
        {[] { ParseUnsigned("12a", 100, "port"); }, "bad port '12a' (a number expected)"},
        {[] { ParseUnsigned("zz", 0xFF, "index", true); }, "bad index 'zz' (hexadecimal expected)"},
        {[] { ParseInteger("-", -5, 5, "value"); }, "bad value '-' (a number expected)"},
        {[] { ParseInteger("0x", 0, 5, "value"); }, "bad value '0x' (a number expected)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Refusal(c.parse), c.message);
    }
}

TEST(Numbers, Ipv4AddressesAndBusNames) {
    EXPECT_EQ(ParseIpv4("192.168.1.20"), (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
    // The rows cover too few and too many parts, a part above 255, an empty part, letters, a
    // trailing space and a part of four digits.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"}) {
        EXPECT_FALSE(ParseIpv4(bad).has_value()) << bad;
    }
    // Acceptance has no result to compare; a refusal would throw and fail the test.
    CheckBusName("can0");
    // Sixteen characters are the longest name accepted; the list below has one of seventeen.
    CheckBusName("0123456789abcdef");
    for (const char* bad : {"", "two words", "0123456789abcdefg", "a<b", "q\"uote", "tab\tbed"}) {
        EXPECT_NE(Refusal([&] { CheckBusName(bad); }).find("bad bus name"), std::string::npos)
            << bad;
    }
}

}  // namespace
}  // namespace tavikcan::cli
