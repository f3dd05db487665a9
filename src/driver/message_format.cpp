// Numbered-placeholder formatting for log lines and messages.
#include <cstdio>
#include <string>

#include "tavikcan/driver/logging.h"

namespace Tavik::Metrology::Common::Logging {

namespace {

// Collects digits lowest first, then emits them in reverse after the zero padding. 0x2A with
// minDigits 4 stores 'A', '2', adds two zeros and gives "002A". The do loop runs at least once, so
// zero yields "0"; 64 bits need at most 16 digits.
void AppendHex(std::string& out, std::uint64_t value, bool upper, int minDigits) {
    char digits[17];
    int count = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[count++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0 && count < 16);
    for (int i = count; i < minDigits; ++i) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

// Works on a magnitude with the sign passed apart, and minDigits does not count the sign: 5,
// negative, with 3 digits gives "-005". The largest 64-bit value has 20 digits, which fits the
// buffer.
void AppendDecimal(std::string& out, std::uint64_t magnitude, bool negative, int minDigits) {
    char digits[21];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        out.push_back('-');
    }
    for (int i = count; i < minDigits; ++i) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

// Bits of the value's own type, for the two's complement of a negative number.
std::uint64_t TwosComplement(const FormatArg& arg) {
    // AsSigned widens a negative value with leading one bits, which the mask below cuts back to
    // the argument's width: an 8-bit -1 prints as FF, not as sixteen F digits. A width of 64 skips
    // the mask because shifting by 64 is undefined.
    const auto raw = static_cast<std::uint64_t>(arg.AsSigned());
    const unsigned bits = arg.bits();
    return bits >= 64 ? raw : raw & ((std::uint64_t{1} << bits) - 1);
}

void AppendPlain(std::string& out, const FormatArg& arg) {
    switch (arg.kind()) {
        case FormatArg::Kind::Signed: {
            const std::int64_t v = arg.AsSigned();
            // Negates in unsigned arithmetic, since negating the smallest 64-bit integer as a
            // signed value would overflow. For that value the result is 2^63, as it should be.
            const std::uint64_t magnitude =
                v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
            AppendDecimal(out, magnitude, v < 0, 0);
            break;
        }
        case FormatArg::Kind::Unsigned:
            AppendDecimal(out, arg.AsUnsigned(), false, 0);
            break;
        case FormatArg::Kind::Boolean:
            out.append(arg.AsUnsigned() != 0 ? "True" : "False");
            break;
        case FormatArg::Kind::Text:
            out.append(arg.AsText());
            break;
        case FormatArg::Kind::Floating: {
            char buffer[32];
            // At 15 significant digits the longest finite text is 22 characters, such as a
            // negative number with a three-digit exponent, so the buffer never truncates. 0.1 +
            // 0.2 prints as 0.3.
            const int n = std::snprintf(buffer, sizeof(buffer), "%.15g", arg.AsFloating());
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            }
            break;
        }
    }
}

bool IsInteger(const FormatArg& arg) {
    return arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned;
}

// Applies one format specifier ("X", "x2", "D3", ...). Returns false when the
// specifier does not apply to the argument, so the caller can keep it verbatim.
bool AppendFormatted(std::string& out, const FormatArg& arg, std::string_view specifier) {
    if (specifier.empty()) {
        AppendPlain(out, arg);
        return true;
    }
    const char kind = specifier[0];
    int minDigits = 0;
    for (std::size_t i = 1; i < specifier.size(); ++i) {
        // The bound is tested before each further digit, so widths up to 999 pass: "D999" is
        // accepted, while "D1000" fails at its fourth digit, when minDigits is already 100. This
        // also keeps minDigits from overflowing.
        if (specifier[i] < '0' || specifier[i] > '9' || minDigits > 99) {
            return false;
        }
        minDigits = minDigits * 10 + (specifier[i] - '0');
    }
    // Booleans, text and floating values accept no specifier; "{0:X}" on a text argument is kept
    // verbatim by the caller.
    if (!IsInteger(arg)) {
        return false;
    }
    const bool isSigned = arg.kind() == FormatArg::Kind::Signed;
    if (kind == 'X' || kind == 'x') {
        AppendHex(out, isSigned ? TwosComplement(arg) : arg.AsUnsigned(), kind == 'X', minDigits);
        return true;
    }
    if (kind == 'D' || kind == 'd') {
        if (isSigned && arg.AsSigned() < 0) {
            AppendDecimal(out, ~static_cast<std::uint64_t>(arg.AsSigned()) + 1, true, minDigits);
        } else {
            AppendDecimal(out,
                          isSigned ? static_cast<std::uint64_t>(arg.AsSigned()) : arg.AsUnsigned(),
                          false, minDigits);
        }
        return true;
    }
    return false;
}

}  // namespace

// Scans once from left to right and never rescans inserted text, so braces inside an argument are
// harmless to the layout. Bad placeholders raise no error but stay readable in the output. With
// the argument 10, "Node {0:X2}" gives "Node 0A", "{5}" stays "{5}", and "{{0}}" gives "{0}".
std::string FormatMessage(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '}') {
            // "}}" is one brace; a lone "}" is kept as it stands.
            out.push_back('}');
            i += (i + 1 < format.size() && format[i + 1] == '}') ? 2 : 1;
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        const std::size_t close = format.find('}', i + 1);
        // Without a closing brace the rest of the format is copied as it stands and the scan ends.
        if (close == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        const std::string_view body = format.substr(i + 1, close - i - 1);
        const std::size_t colon = body.find(':');
        // When there is no colon, colon is npos and substr takes the whole body.
        const std::string_view indexText = body.substr(0, colon);
        const std::string_view specifier =
            colon == std::string_view::npos ? std::string_view() : body.substr(colon + 1);
        std::size_t index = 0;
        // Four digits at most, so a valid index is no more than 9999. For invalid text the value
        // of index is meaningless but unused, as valid is tested first.
        bool valid = !indexText.empty() && indexText.size() <= 4;
        for (const char d : indexText) {
            valid = valid && d >= '0' && d <= '9';
            index = index * 10 + static_cast<std::size_t>(d - '0');
        }
        const std::size_t before = out.size();
        // The order matters: args[index] is reached only after the range check.
        if (!valid || index >= args.size() || !AppendFormatted(out, args[index], specifier)) {
            out.resize(before);
            out.append(format.substr(i, close - i + 1));
        }
        i = close + 1;
    }
    return out;
}

}  // namespace Tavik::Metrology::Common::Logging
