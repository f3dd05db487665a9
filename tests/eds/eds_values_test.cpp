// Numbers and values as EDS files write them, and UNICODE_STRING text: what needs no INI
// file (so these run in every build, the ones without libinih too).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/number.h"
#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/eds/value.h"

namespace {

using namespace tavikcan::eds;
using Bytes = std::vector<std::uint8_t>;

// Each text is parsed with node ID 5, so "$NODEID+0x180" must give 0x180 + 5 = 0x185. The table
// lists accepted forms first, then refused ones, which must give no number at all rather than a
// partial one.
TEST(EdsNumbers, DecimalHexOctalAndNodeRelativeForms) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> magnitude;  // nullopt: refused
        // Sign and magnitude are kept apart, so "-0x10" is magnitude 16 with negative set. That
        // leaves the full unsigned 64-bit range for the magnitude.
        bool negative = false;
        bool hexadecimal = false;
    };
    const Case cases[] = {
        {"26", 26},
        {"0x1A", 0x1A, false, true},
        {" 0X7f ", 0x7F, false, true},
        {"010", 8},  // a leading 0 is octal
        {"0", 0},
        {"00", 0},
        {"-5", 5, true},
        {"-010", 8, true},
        {"-0x10", 16, true, true},
        {"-0", 0},  // no negative zero
        {"$NODEID+0x180", 0x185, false, true},
        {"0x180+$NODEID", 0x185, false, true},
        {"$nodeid + 0x200", 0x205, false, true},
        {"$NodeId", 5},
        {"$NODEID+010", 13},
        {"18446744073709551615", 0xFFFFFFFFFFFFFFFFu},
        {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFu, false, true},
        {"$NODEID+0xFFFFFFFFFFFFFFFA", 0xFFFFFFFFFFFFFFFFu, false, true},
        // refused
        {"08", std::nullopt},  // 8 is no octal digit
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x-1", std::nullopt},
        {"--1", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"$NODEID+0xFFFFFFFFFFFFFFFF", std::nullopt},  // must not wrap around
        {"0xFFFFFFFFFFFFFFFC+$NODEID", std::nullopt},
        {"$NODEID-1", std::nullopt},
        {"-$NODEID", std::nullopt},
        {"+$NODEID", std::nullopt},
        {"$NODEID+", std::nullopt},
        {"1+$NODEID+1", std::nullopt},
        {"$NODEID+$NODEID", std::nullopt},
    };
    for (const Case& c : cases) {
        // With node ID 5 the largest hexadecimal offset that still fits is 0xFFFFFFFFFFFFFFFA,
        // whose sum is exactly the 64-bit maximum. 0xFFFFFFFFFFFFFFFC + 5 would wrap to 1, so it
        // has to be refused.
        const auto number = ParseNumber(c.text, 5);
        // This must be an ASSERT: if a text that should be refused were parsed, the code below
        // would dereference an empty expected magnitude.
        ASSERT_EQ(number.has_value(), c.magnitude.has_value()) << "'" << c.text << "'";
        if (number) {
            EXPECT_EQ(number->magnitude, *c.magnitude) << c.text;
            EXPECT_EQ(number->negative, c.negative) << c.text;
            EXPECT_EQ(number->hexadecimal, c.hexadecimal) << c.text;
        }
    }
    // The second argument here is the inclusive upper limit, not a node ID: 1 passes with limit 1
    // and 2 does not. A node-relative text is refused however large the limit.
    EXPECT_EQ(ParseUnsignedNumber("0x1", 1), 1u);
    EXPECT_FALSE(ParseUnsignedNumber("2", 1));
    EXPECT_FALSE(ParseUnsignedNumber("-1", 1));
    EXPECT_FALSE(ParseUnsignedNumber("$NODEID", 255));
}

// The expected bytes are little-endian: "$NODEID+0x180" with node ID 5 is 0x185, held as 85 01 00
// 00 in a kUnsigned32.
TEST(EdsValues, EncodedAsTheObjectHoldsThem) {
    using namespace data_type;
    struct Case {
        std::uint16_t type;
        const char* text;
        // An engaged but empty vector differs from nullopt: an empty kDomain text is accepted and
        // has no bytes, while "200" as kInteger8 is refused.
        std::optional<Bytes> bytes;  // nullopt: refused
    };
    // Braces and parentheses differ here: Bytes{8} is one byte of value 8, Bytes(8, 0) is eight
    // zero bytes. For signed types hexadecimal may give the bit pattern, so "0xFFFE" is -2 as
    // kInteger16, while a decimal text must lie within the signed range.
    const Case cases[] = {
        {kUnsigned8, "010", Bytes{8}},
        {kUnsigned16, "0x1234", Bytes{0x34, 0x12}},
        {kUnsigned32, "$NODEID+0x180", Bytes{0x85, 0x01, 0, 0}},
        {kUnsigned64, "", Bytes(8, 0)},  // no value: zero
        {kUnsigned24, "0xFFFFFF", Bytes{0xFF, 0xFF, 0xFF}},
        {kInteger16, "-2", Bytes{0xFE, 0xFF}},
        {kInteger16, "0xFFFE", Bytes{0xFE, 0xFF}},  // the pattern of -2
        {kInteger16, "-0x8000", Bytes{0x00, 0x80}},
        {kInteger64, "-9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
        {kInteger64, "0xFFFFFFFFFFFFFFFF", Bytes(8, 0xFF)},
        {kBoolean, "TRUE", Bytes{1}},
        {kBoolean, "0x0", Bytes{0}},
        {kReal32, "1.5", Bytes{0, 0, 0xC0, 0x3F}},
        {kReal32, "0x3FC00000", Bytes{0, 0, 0xC0, 0x3F}},
        {kReal64, "", Bytes(8, 0)},
        {kTimeOfDay, "0x10", Bytes{0x10, 0, 0, 0, 0, 0}},
        {kVisibleString, " abc ", Bytes{'a', 'b', 'c'}},
        {kOctetString, "0A 0b", Bytes{0x0A, 0x0B}},
        {kDomain, "0x0102", Bytes{0x01, 0x02}},
        {kDomain, "", Bytes{}},
        {kUnicodeString, "A\xC3\xA9", Bytes{'A', 0, 0xE9, 0}},  // UTF-8 "Aé"
        {kUnicodeString, "A\xE9", Bytes{'A', 0, 0xE9, 0}},      // ISO 8859-1 "Aé"
        {kUnicodeString, "", Bytes{}},
        // refused
        {kInteger8, "200", std::nullopt},
        {kInteger16, "0x10000", std::nullopt},
        {kInteger64, "9223372036854775808", std::nullopt},
        {kUnsigned8, "-1", std::nullopt},
        {kUnsigned16, "0x10000", std::nullopt},
        {kUnsigned32, "$NODEID+0xFFFFFFFF", std::nullopt},
        {kUnsigned8, "09", std::nullopt},
        {kBoolean, "2", std::nullopt},
        {kReal32, "1.5x", std::nullopt},
        {kTimeOfDay, "-1", std::nullopt},
        {0x0042, "1", std::nullopt},  // no basic type
    };
    for (const Case& c : cases) {
        // Comparing the optionals directly covers both outcomes: they are equal when both are
        // empty or when both hold the same bytes.
        EXPECT_EQ(EncodeValue(c.type, c.text, 5), c.bytes)
            << DataTypeName(c.type) << " '" << c.text << "'";
    }
}

TEST(UnicodeString, Utf16LeOnTheBusUtf8ForPeople) {
    struct Case {
        const char* utf8;
        Bytes utf16le;
    };
    // These pairs must convert exactly in both directions. For U+1D11E, subtracting 0x10000 leaves
    // 0xD11E; its upper bits give 0xD834 and its lower ten bits 0xDD1E, stored low byte first as
    // 34 D8 1E DD.
    const Case round_trips[] = {
        {"", {}},
        {"Ab", {'A', 0, 'b', 0}},
        {"\xC3\xBC", {0xFC, 0x00}},                        // U+00FC
        {"\xE2\x82\xAC", {0xAC, 0x20}},                    // U+20AC
        {"\xF0\x9D\x84\x9E", {0x34, 0xD8, 0x1E, 0xDD}},    // U+1D11E: a surrogate pair
        {"x\xEF\xBF\xBDy", {'x', 0, 0xFD, 0xFF, 'y', 0}},  // U+FFFD itself
    };
    for (const Case& c : round_trips) {
        EXPECT_EQ(Utf8ToUtf16Le(c.utf8), c.utf16le) << c.utf8;
        EXPECT_EQ(Utf16LeToUtf8(c.utf16le), c.utf8) << c.utf8;
    }
    // What is no UTF-16 decodes with a replacement character where it stands.
    const Case replaced[] = {
        {"\xEF\xBF\xBD", {0x34, 0xD8}},  // lone lead surrogate
        {"\xEF\xBF\xBD"
         "A",
         {0x1E, 0xDD, 'A', 0}},  // lone trail surrogate
        {"\xEF\xBF\xBD"
         "A",
         {0x34, 0xD8, 'A', 0}},             // lead without its trail
        {"A\xEF\xBF\xBD", {'A', 0, 0x42}},  // odd byte at the end
    };
    // Only decoding is checked, because the replacement loses the original bytes: encoding the
    // result again would give FD FF in place of the lone surrogate.
    for (const Case& c : replaced) {
        EXPECT_EQ(Utf16LeToUtf8(c.utf16le), c.utf8);
    }
    // Invalid UTF-8 is refused (the EDS reader then takes the text as ISO 8859-1).
    for (const char* invalid : {"\xC3", "\xFF", "\xED\xA0\x80" /* an encoded surrogate */}) {
        // The three inputs fail for different reasons: a lead byte with nothing after it, a byte
        // that never occurs in UTF-8, and a sequence that would decode to U+D800.
        EXPECT_FALSE(Utf8ToUtf16Le(invalid)) << invalid;
    }
    // ISO 8859-1 byte values equal their code points, so each byte is simply widened with a zero
    // high byte: E9 becomes E9 00.
    EXPECT_EQ(Latin1ToUtf16Le("\xE9t\xE9"), (Bytes{0xE9, 0, 't', 0, 0xE9, 0}));
}

}  // namespace
