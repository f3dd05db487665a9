/*
 * Turns command-line text into checked numbers and addresses. The integer parsers strip a leading
 * minus, let Magnitude read the rest as 64 unsigned bits, and then apply the sign and the range
 * themselves. An overflow comes back from Magnitude as nullopt instead of an exception, because
 * only the caller knows which limit its message has to name. ParseIpv4 also returns nullopt, for
 * malformed text, and leaves the message to its caller.
 */
#include "tavikcan/cli/numbers.h"

#include <cctype>
#include <limits>

#include "tavikcan/cli/errors.h"

namespace tavikcan::cli {

namespace {

// Digits come out lowest first and are put in at the front: 26 gives "A", then "1A". The loop runs
// at least once, so 0 becomes "0x0".
std::string HexText(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

// A bare "0x" is too short to count as a prefix, so it fails later at its 'x'.
bool HasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The magnitude of `digits` (no sign), or none when it exceeds 64 bits. UsageError for
// text that is no number at all.
std::optional<std::uint64_t> Magnitude(const std::string& digits, const std::string& text,
                                       const std::string& what, bool hex) {
    std::string rest = digits;
    int base = hex ? 16 : 10;
    if (HasHexPrefix(rest)) {
        rest = rest.substr(2);
        base = 16;
    }
    // Reached for an empty text and for a lone "-", whose sign the caller has stripped.
    if (rest.empty()) {
        throw UsageError("bad " + what + " '" + text + "'" +
                         (base == 16 ? " (hexadecimal expected)" : " (a number expected)"));
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : rest) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            throw UsageError("bad " + what + " '" + text + "'" +
                             (base == 16 ? " (hexadecimal expected)" : " (a number expected)"));
        }
        // Tested before multiplying, since the product itself could wrap. For 18446744073709551616
        // the last digit is 6 and the quotient 1844674407370955160, one less than the value so
        // far, so it overflows; with a last digit of 5 it still fits.
        if (value >
            (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<unsigned>(base)) {
            overflow = true;  // keep checking the digits: a bad one is the better message
            continue;
        }
        value = value * static_cast<unsigned>(base) + digit;
    }
    if (overflow) {
        return std::nullopt;
    }
    return value;
}

bool ShowsHex(const std::string& text, bool hex) {
    const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    return hex || HasHexPrefix(digits);
}

}  // namespace

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex) {
    const bool negative = !text.empty() && text[0] == '-';
    auto value = Magnitude(negative ? text.substr(1) : text, text, what, hex);
    // "-0" passes as 0. Any other negative number, even one beyond 64 bits, is reported as too low
    // and not as too high.
    if (negative && (!value || *value != 0)) {
        throw UsageError(what + " '" + text + "' is out of range (at least 0)");
    }
    // The limit is shown in the notation of the input: for a maximum of 255, "0x1FF" is told "at
    // most 0xFF" and "511" is told "at most 255".
    if (!value || *value > max) {
        throw UsageError(what + " '" + text + "' is out of range (at most " +
                         (ShowsHex(text, hex) ? HexText(max) : std::to_string(max)) + ")");
    }
    return *value;
}

std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex) {
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = Magnitude(negative ? text.substr(1) : text, text, what, hex);
    const auto tooLow = [&] {
        return UsageError(what + " '" + text + "' is out of range (at least " +
                          std::to_string(min) + ")");
    };
    const auto tooHigh = [&] {
        return UsageError(what + " '" + text + "' is out of range (at most " +
                          (ShowsHex(text, hex) && max >= 0
                               ? HexText(static_cast<std::uint64_t>(max))
                               : std::to_string(max)) +
                          ")");
    };
    std::int64_t value = 0;
    if (negative) {
        // |min| of a negative minimum, computed without overflowing at INT64_MIN.
        const std::uint64_t lowest = min < 0 ? static_cast<std::uint64_t>(-(min + 1)) + 1 : 0;
        if (!magnitude || *magnitude > lowest) {
            throw tooLow();
        }
        // Subtracting in unsigned arithmetic wraps by definition, so 5 becomes the bit pattern of
        // -5. It also works for 2^63, which has no positive signed counterpart to negate.
        value = static_cast<std::int64_t>(0 - *magnitude);
    } else {
        if (!magnitude ||
            *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw tooHigh();
        }
        value = static_cast<std::int64_t>(*magnitude);
    }
    // The checks above only make the value fit 64 bits; a minimum above 0 or a maximum below 0 is
    // enforced from here on.
    if (value < min) {
        throw tooLow();
    }
    if (value > max) {
        throw tooHigh();
    }
    return value;
}

std::optional<std::array<std::uint8_t, 4>> ParseIpv4(const std::string& text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t start = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        const std::size_t end = text.find('.', start);
        // The first three parts must end at a dot and the fourth must not, which turns down both
        // "1.2.3" and "1.2.3.4.5".
        if ((part < 3) != (end != std::string::npos)) {
            return std::nullopt;
        }
        const std::string number =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Digits only, because stoul would also accept blanks and a sign; at most three, so it
        // cannot overflow. Leading zeros stay decimal: "010" is 10.
        if (number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long value = std::stoul(number);
        if (value > 255) {
            return std::nullopt;
        }
        bytes[part] = static_cast<std::uint8_t>(value);
        start = end + 1;
    }
    return bytes;
}

void CheckBusName(const std::string& name, const std::string& what) {
    bool plain = !name.empty() && name.size() <= 16;
    for (char c : name) {
        // Bytes of non-ASCII characters fail whether char is signed (they are below ' ') or
        // unsigned (they are above 0x7F).
        plain = plain && c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '&' && c != '"' &&
                c != '\'';
    }
    if (!plain) {
        throw UsageError("bad " + what + " '" + name +
                         "' (1 to 16 printable characters without blanks or <>&\"')");
    }
}

}  // namespace tavikcan::cli
