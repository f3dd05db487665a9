/*
 * Converts a value between its text in an EDS or DCF file and the bytes of its data type.
 * EncodeValue goes from text to bytes and FormatValue from bytes to text, each choosing a helper
 * by type. FormatValue passes its text back through EncodeValue and returns it only if the same
 * bytes result. A change to what one direction accepts or writes therefore affects the other.
 */
#include "tavikcan/eds/value.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "ini_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/number.h"
#include "tavikcan/eds/unicode_string.h"
#include "text.h"

namespace tavikcan::eds {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = LowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "01 02 AB", "0102AB": whole bytes in hex, blanks anywhere between them.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a byte until its second arrives; -1 means that no byte is open. "1A
    // 2" gives 0x1A, then opens a byte with 2 that never closes, so the whole text is refused.
    // Empty text is no failure and gives zero bytes.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                return std::nullopt;  // a blank inside a byte
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        return std::nullopt;
    }
    return bytes;
}

// Expects trimmed text and an integer type, BOOLEAN included. A value that does not fit the type
// is refused, never cut to its width.
std::optional<std::vector<std::uint8_t>> EncodeInteger(std::uint16_t type, std::string_view text,
                                                       std::uint8_t node_id) {
    const std::size_t size = FixedSize(type);
    // The words are tried before the number; 0 and 1 take the unsigned path below, where a BOOLEAN
    // above 1 is refused although it would fit the byte.
    if (type == data_type::kBoolean) {
        if (EqualsIgnoringCase(text, "true")) {
            return std::vector<std::uint8_t>{1};
        }
        if (EqualsIgnoringCase(text, "false")) {
            return std::vector<std::uint8_t>{0};
        }
    }
    const auto number = ParseNumber(text, node_id);
    if (!number) {
        return std::nullopt;
    }
    if (IsUnsignedInteger(type)) {
        if (number->negative || !FitsUnsigned(number->magnitude, size) ||
            (type == data_type::kBoolean && number->magnitude > 1)) {
            return std::nullopt;
        }
        return EncodeUnsigned(number->magnitude, size);
    }
    // Signed: hex may give the two's complement pattern of the type's width.
    if (!number->negative && number->hexadecimal && FitsUnsigned(number->magnitude, size)) {
        return EncodeUnsigned(number->magnitude, size);
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Must come before the conversion to int64_t. The magnitude 2^63 is allowed only with a minus
    // sign, as the lowest int64_t has no positive counterpart.
    if (number->magnitude > (number->negative ? kMax + 1 : kMax)) {
        return std::nullopt;
    }
    // The subtraction is done unsigned, where it wraps instead of overflowing: a magnitude of 5
    // becomes 2^64 - 5, which converts to -5.
    const std::int64_t value = number->negative ? static_cast<std::int64_t>(0 - number->magnitude)
                                                : static_cast<std::int64_t>(number->magnitude);
    if (!FitsSigned(value, size)) {
        return std::nullopt;
    }
    return EncodeUnsigned(static_cast<std::uint64_t>(value), size);
}

std::optional<std::vector<std::uint8_t>> EncodeRealText(std::uint16_t type, std::string_view text) {
    const std::size_t size = FixedSize(type);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Some tools write a REAL's bit pattern in hex.
        const auto bits = ParseUnsignedNumber(text, std::numeric_limits<std::uint64_t>::max());
        // For a 4-byte REAL, 0x3F800000 is taken as the bits of 1.0, not as the number 1065353216.
        if (!bits || !FitsUnsigned(*bits, size)) {
            return std::nullopt;
        }
        return EncodeUnsigned(*bits, size);
    }
    double value = 0;
    std::istringstream stream{std::string(text)};
    // Keeps "." as the decimal point whatever the global locale is.
    stream.imbue(std::locale::classic());
    stream >> value;
    // The number must use up the whole text: "1.5 V" reads 1.5 but stops before the end, so it is
    // refused.
    if (stream.fail() || !stream.eof()) {
        return std::nullopt;
    }
    return EncodeReal(type, value);
}

}  // namespace

// The order of the tests matters: once integers and reals are handled, a fixed size is left only
// for the time types, and the types of variable length reach the switch. nullopt means that the
// text does not suit the type.
std::optional<std::vector<std::uint8_t>> EncodeValue(std::uint16_t data_type, std::string_view text,
                                                     std::uint8_t node_id) {
    text = Trim(text);
    const std::size_t size = FixedSize(data_type);
    // A blank value of a fixed-size type is zero in full width. For strings and domains, empty
    // text gives no bytes instead.
    if (size != 0 && text.empty()) {
        return std::vector<std::uint8_t>(size, 0);
    }
    if (IsInteger(data_type)) {
        return EncodeInteger(data_type, text, node_id);
    }
    if (IsReal(data_type)) {
        return EncodeRealText(data_type, text);
    }
    if (size != 0) {  // TIME_OF_DAY, TIME_DIFFERENCE: the raw 48-bit value
        const auto number = ParseNumber(text, node_id);
        if (!number || number->negative || !FitsUnsigned(number->magnitude, size)) {
            return std::nullopt;
        }
        return EncodeUnsigned(number->magnitude, size);
    }
    switch (data_type) {
        case data_type::kVisibleString:
            return std::vector<std::uint8_t>(text.begin(), text.end());
        case data_type::kUnicodeString:
            // Text that is not valid UTF-8 is read as Latin-1: a lone byte 0xE9 becomes U+00E9.
            if (auto utf16 = Utf8ToUtf16Le(text)) {
                return utf16;
            }
            return Latin1ToUtf16Le(text);
        case data_type::kOctetString:
        case data_type::kDomain: {
            std::string_view digits = text;
            if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
                digits.remove_prefix(2);
            }
            // Hex is tried first, so "12" is the single byte 0x12 and not two characters. Text
            // that is not whole hex bytes is stored as its characters, with any "0x" prefix, since
            // `text` still has it.
            if (auto bytes = ParseHexBytes(digits)) {
                return bytes;
            }
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }
        default:
            return std::nullopt;  // no basic type
    }
}

namespace {

// Writes two digits for each byte, so the text shows the width: the value 5 in 2 bytes is
// "0x0005".
std::string HexNumber(std::uint64_t value, std::size_t bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(bytes * 2),
                  static_cast<unsigned long long>(value));
    return text;
}

// A missing text marks the refusal; FormatValue tests for it before it reads a text back.
FormattedValue Refused(std::string why) {
    return FormattedValue{std::nullopt, std::move(why)};
}

// The shortest decimal that reads back to the same bits (std::to_chars does not depend on
// the locale), else the bit pattern: NaN and the infinities have no decimal the reader
// takes.
std::string RealText(std::uint16_t type, std::span<const std::uint8_t> bytes) {
    char text[64];
    std::to_chars_result written{};
    // A REAL32 is printed as a float because the shortest text depends on the type: 0.1f gives
    // "0.1", but widened to double it would give "0.10000000149011612".
    if (type == data_type::kReal32) {
        const auto bits = static_cast<std::uint32_t>(DecodeUnsigned(bytes));
        float value = 0;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&value, &bits, sizeof value);
        written = std::to_chars(text, text + sizeof text, value);
    } else {
        const std::uint64_t bits = DecodeUnsigned(bytes);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        written = std::to_chars(text, text + sizeof text, value);
    }
    if (written.ec == std::errc{}) {
        const std::string decimal(text, written.ptr);
        const auto back = EncodeRealText(type, decimal);
        if (back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
            return decimal;
        }
    }
    // EncodeRealText reads this form back as a bit pattern, so these values survive as well.
    return HexNumber(DecodeUnsigned(bytes), bytes.size());
}

// No prefix and no blanks: the bytes 01 AB become "01AB", which ParseHexBytes reads back.
std::string HexDigits(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Strings are the only values whose characters come from the data, so they are checked for what an
// INI value cannot hold. The other formats produce only digits, signs and the like.
FormattedValue Text(std::string text) {
    if (auto problem = IniValueProblem(text)) {
        return Refused("the text " + *problem + "; a DCF value cannot hold that as it is");
    }
    return FormattedValue{std::move(text), {}};
}

// Relies on FormatValue having checked the length of fixed-size types, so bytes[0] exists for a
// BOOLEAN and the decoders get the full width.
FormattedValue FormatText(std::uint16_t data_type, std::span<const std::uint8_t> bytes) {
    if (IsInteger(data_type) && IsSignedInteger(data_type)) {
        return {std::to_string(DecodeSigned(bytes)), {}};
    }
    if (data_type == data_type::kBoolean) {
        if (bytes[0] > 1) {
            return Refused(HexNumber(bytes[0], 1) + " is no BOOLEAN (0 or 1)");
        }
        return {std::string(1, static_cast<char>('0' + bytes[0])), {}};
    }
    if (IsReal(data_type)) {
        return {RealText(data_type, bytes), {}};
    }
    if (FixedSize(data_type) != 0) {  // unsigned integers, TIME_OF_DAY, TIME_DIFFERENCE
        return {HexNumber(DecodeUnsigned(bytes), bytes.size()), {}};
    }
    switch (data_type) {
        case data_type::kVisibleString:
            return Text(std::string(bytes.begin(), bytes.end()));
        case data_type::kUnicodeString: {
            if (bytes.size() % 2 != 0) {
                return Refused(std::to_string(bytes.size()) +
                               " bytes, no UTF-16 text (2 bytes a code unit)");
            }
            std::string text = Utf16LeToUtf8(bytes);
            const auto back = Utf8ToUtf16Le(text);
            // A lone surrogate does not survive the way to UTF-8 and back, so comparing the bytes
            // finds it.
            if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
                return Refused("no valid UTF-16 text (a lone surrogate)");
            }
            return Text(std::move(text));
        }
        case data_type::kOctetString:
        case data_type::kDomain:
            return {HexDigits(bytes), {}};
        default:
            return Refused("DataType 0x" + HexNumber(data_type, 2).substr(2) +
                           " is no basic data type");
    }
}

}  // namespace

FormattedValue FormatValue(std::uint16_t data_type, std::span<const std::uint8_t> bytes) {
    const std::size_t size = FixedSize(data_type);
    // Only fixed-size types have a length to check; strings and domains may have any, including
    // zero.
    if (size != 0 && bytes.size() != size) {
        return Refused(std::to_string(bytes.size()) + " byte" + (bytes.size() == 1 ? "" : "s") +
                       ", but " + DataTypeName(data_type) + " has " + std::to_string(size));
    }
    FormattedValue formatted = FormatText(data_type, bytes);
    if (formatted.text) {
        // What the reader makes of the text is the value, or the text is not written.
        const auto back = EncodeValue(data_type, *formatted.text, 0);
        // Catches what the formatting alone does not show, such as blanks at the ends of a string,
        // which EncodeValue trims. The node id of 0 has no effect, as the numbers written by
        // FormatText do not refer to one.
        if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
            return Refused("no text of " + std::string(DataTypeName(data_type)) +
                           " reads back as these bytes");
        }
    }
    return formatted;
}

}  // namespace tavikcan::eds
