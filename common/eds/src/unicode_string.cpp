/*
 * Converts text to and from UTF-16 held as bytes, low byte first. The two encoders differ in
 * strictness: Utf8ToUtf16Le returns nothing for malformed UTF-8, while Latin1ToUtf16Le accepts any
 * bytes. Utf16LeToUtf8 goes the other way and puts U+FFFD wherever the input makes no character.
 */
#include "tavikcan/eds/unicode_string.h"

#include <utf8.h>

#include <iterator>

namespace tavikcan::eds {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsLeadSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsTrailSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Shifting keeps the byte order independent of the host: 0x20AC becomes AC 20.
void AppendUnit(std::vector<std::uint8_t>& bytes, std::uint16_t unit) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Utf8ToUtf16Le(std::string_view utf8) {
    // utf8to16 throws on malformed input, so validity is settled before the call.
    if (!utf8::is_valid(utf8.begin(), utf8.end())) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> units;
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * units.size());
    for (std::uint16_t unit : units) {
        AppendUnit(bytes, unit);
    }
    return bytes;
}

std::vector<std::uint8_t> Latin1ToUtf16Le(std::string_view latin1) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * latin1.size());
    for (char c : latin1) {
        // Without the cast a signed char would be sign-extended: byte 0xE9 must become 0x00E9, not
        // 0xFFE9.
        AppendUnit(bytes, static_cast<std::uint8_t>(c));
    }
    return bytes;
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> utf16le) {
    // Surrogates are paired here, so that a lone one becomes U+FFFD where it stands
    // instead of failing the whole text; utfcpp writes the UTF-8.
    const std::size_t count = utf16le.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(utf16le[2 * i] | utf16le[2 * i + 1] << 8);
    };
    std::string text;
    text.reserve(utf16le.size());
    auto out = std::back_inserter(text);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code_point = unit(i);
        if (IsLeadSurrogate(code_point) && i + 1 < count && IsTrailSurrogate(unit(i + 1))) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (IsLeadSurrogate(code_point) || IsTrailSurrogate(code_point)) {
            code_point = kReplacement;
        }
        out = utf8::append(code_point, out);
    }
    // An odd last byte is half a unit and leaves one U+FFFD at the end.
    if (utf16le.size() % 2 != 0) {
        out = utf8::append(kReplacement, out);
    }
    return text;
}

}  // namespace tavikcan::eds
