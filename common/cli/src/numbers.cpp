/*
 * Turns the text of numbers, times, IPv4 addresses and bus names into checked values, and values
 * back into text for messages. ParseUnsigned, ParseInteger and ParseTime take off a leading minus
 * themselves and hand the bare digits to Magnitude, which throws for text that is no number and
 * returns none past 64 bits; the caller turns that none into its own range message. Bad input ends
 * in a UsageError, except in ParseIpv4, which returns none.
 */
#include "tavikcan/cli/numbers.h"

#include <cctype>
#include <limits>

#include "tavikcan/cli/errors.h"

namespace tavikcan::cli {

namespace {

std::string HexText(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs at least once, so 0 gives "0x0" and not a bare "0x".
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

// A lone "0x" does not count as a prefix: its 'x' then fails as a digit in Magnitude.
bool HasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The magnitude of `digits` (no sign), or none when it exceeds 64 bits. UsageError for
// text that is no number at all.
std::optional<std::uint64_t> Magnitude(const std::string& digits, const std::string& text,
                                       const std::string& what, bool hex) {
    std::string rest = digits;
    int base = hex ? 16 : 10;
    // A prefix wins over the caller's base, so 0x10 is 16 even where decimal is the rule. Without
    // one, "10" is 16 only when hex is set.
    if (HasHexPrefix(rest)) {
        rest = rest.substr(2);
        base = 16;
    }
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
        // Tests value * base + digit > max without computing it, since the product could wrap. In
        // decimal, 1844674407370955161 may still take a 5 (the largest 64-bit value) but not a 6.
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

// Range messages give an upper limit in the notation of the input: with a maximum of 2047, 0x900
// is told 0x7FF and 2304 is told 2047.
bool ShowsHex(const std::string& text, bool hex) {
    const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    return hex || HasHexPrefix(digits);
}

}  // namespace

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex) {
    const bool negative = !text.empty() && text[0] == '-';
    auto value = Magnitude(negative ? text.substr(1) : text, text, what, hex);
    // "-0" passes as 0. Any other negative number, even one too long for 64 bits, is told the
    // lower limit, not the upper one.
    if (negative && (!value || *value != 0)) {
        throw UsageError(what + " '" + text + "' is out of range (at least 0)");
    }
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
    // HexText takes an unsigned value, so a negative maximum is written in decimal whatever the
    // input looked like.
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
        // Negates in unsigned arithmetic, because the magnitude of INT64_MIN (2^63) has no
        // positive int64_t to negate.
        value = static_cast<std::int64_t>(0 - *magnitude);
    } else {
        // Must come before the cast: a magnitude above INT64_MAX would turn into a negative number
        // and be reported as too low.
        if (!magnitude ||
            *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw tooHigh();
        }
        value = static_cast<std::int64_t>(*magnitude);
    }
    // The checks above only make sure that the value fits. This one catches a positive value under
    // a positive minimum, the next one a negative value above a negative maximum.
    if (value < min) {
        throw tooLow();
    }
    if (value > max) {
        throw tooHigh();
    }
    return value;
}

std::string NumberRule() {
    return "Numbers: CAN identifiers, COB-IDs, object indexes and subindexes are hexadecimal, "
           "with or without 0x, as candump and cansend print them (185, 0x185, 1018:01); node "
           "ids, counts, times, sizes and values are decimal unless written with 0x (5, 0x05, "
           "250). Times may have a decimal fraction down to a millisecond (--duration 1.5).";
}

namespace {

std::int64_t MillisecondsPer(TimeUnit unit) {
    return unit == TimeUnit::kSeconds ? 1000 : 1;
}

// `ms` in `unit`: "1.5" for 1500 ms in seconds, "250" in milliseconds.
std::string TimeText(std::int64_t ms, TimeUnit unit) {
    // For 1050 ms in seconds: the whole part is 1 and the rest 50, padded to "050" and stripped to
    // "05", which gives "1.05". Without the padding it would read 1.5. In milliseconds the rest is
    // always 0, so no fraction appears.
    const std::int64_t per = MillisecondsPer(unit);
    std::string text = std::to_string(ms / per);
    if (const std::int64_t rest = ms % per; rest != 0) {
        std::string fraction = std::to_string(rest);
        fraction.insert(0, 3 - fraction.size(), '0');
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text;
}

}  // namespace

std::string FormatTime(std::chrono::milliseconds time, TimeUnit unit) {
    return TimeText(time.count(), unit);
}

// Works in whole milliseconds, without floating point. "1.5" in seconds splits into "1" and "5";
// the fraction is padded to "500", and 1 * 1000 + 500 gives 1500 ms.
std::chrono::milliseconds ParseTime(const std::string& text, TimeUnit unit,
                                    std::chrono::milliseconds min, std::chrono::milliseconds max,
                                    const std::string& what) {
    const std::int64_t per = MillisecondsPer(unit);
    const std::int64_t lowest = min.count();
    const std::int64_t highest = max.count();
    const auto outOfRange = [&](bool low) {
        return UsageError(
            what + " '" + text + "' is out of range (" +
            (low ? "at least " + TimeText(lowest, unit) : "at most " + TimeText(highest, unit)) +
            ")");
    };
    const bool negative = !text.empty() && text[0] == '-';
    const std::string unsignedText = negative ? text.substr(1) : text;
    const std::size_t dot = unsignedText.find('.');
    std::string whole = unsignedText.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : unsignedText.substr(dot + 1);
    // With a point, both sides need decimal digits: ".5", "5." and "0x1.5" are refused here,
    // before Magnitude could accept a 0x prefix.
    if (dot != std::string::npos) {
        const bool digits = !whole.empty() && !fraction.empty() &&
                            whole.find_first_not_of("0123456789") == std::string::npos &&
                            fraction.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
            throw UsageError("bad " + what + " '" + text + "' (a number expected)");
        }
        // Trailing zeros say nothing: "1.500" is 1.5, "250.0" is 250.
        while (!fraction.empty() && fraction.back() == '0') {
            fraction.pop_back();
        }
        // Counted after the trailing zeros are gone, so "1.5000" is fine in seconds while "1.0005"
        // is refused.
        const std::size_t places = unit == TimeUnit::kSeconds ? 3 : 0;
        if (fraction.size() > places) {
            throw UsageError("bad " + what + " '" + text + "' (" +
                             (places == 0 ? std::string("whole milliseconds expected")
                                          : "at most " + std::to_string(places) + " decimals") +
                             ")");
        }
        fraction.append(places - fraction.size(), '0');
    }
    // Whole numbers as every other number: decimal or 0x, with the same messages.
    const auto wholeValue = Magnitude(whole, text, what, false);
    // std::stoll throws on an empty string, which is what a number without a point, or "250.0" in
    // milliseconds, leaves here.
    const std::int64_t parts = fraction.empty() ? 0 : std::stoll(fraction);
    if (negative) {
        // Only a negative zero such as "-0" or "-0.0" gets through, and only if the minimum allows
        // 0.
        if (!wholeValue || *wholeValue != 0 || parts != 0 || lowest > 0) {
            throw outOfRange(true);
        }
        return std::chrono::milliseconds(0);
    }
    // Comparing before multiplying keeps a huge whole part from overflowing. It is coarse: with a
    // maximum of 1500 ms, 2 s fails here, but 1.8 s passes and is caught by the exact check below.
    if (!wholeValue || *wholeValue > static_cast<std::uint64_t>(highest / per)) {
        throw outOfRange(false);
    }
    const std::int64_t ms = static_cast<std::int64_t>(*wholeValue) * per + parts;
    if (ms < lowest) {
        throw outOfRange(true);
    }
    if (ms > highest) {
        throw outOfRange(false);
    }
    return std::chrono::milliseconds(ms);
}

// Accepts exactly four decimal parts of one to three digits, each at most 255. Leading zeros do
// not mean octal: "010" is 10.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(const std::string& text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t start = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        const std::size_t end = text.find('.', start);
        // The first three parts must end at a point and the last must not, which refuses both
        // "1.2.3" and "1.2.3.4.5".
        if ((part < 3) != (end != std::string::npos)) {
            return std::nullopt;
        }
        const std::string number =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Also keeps std::stoul from throwing, as it sees one to three digits and nothing else.
        if (number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long value = std::stoul(number);
        if (value > 255) {
            return std::nullopt;
        }
        bytes[part] = static_cast<std::uint8_t>(value);
        // After the last part end is npos and this wraps to 0, but the loop is over and start is
        // not read again.
        start = end + 1;
    }
    return bytes;
}

void CheckBusName(const std::string& name, const std::string& what) {
    bool plain = !name.empty() && name.size() <= 16;
    for (char c : name) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // the blank, as positive ones above 0x7F. Names are therefore plain ASCII, and the 16
        // counts characters as well as bytes.
        plain = plain && c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '&' && c != '"' &&
                c != '\'';
    }
    if (!plain) {
        throw UsageError("bad " + what + " '" + name +
                         "' (1 to 16 printable characters without blanks or <>&\"')");
    }
}

}  // namespace tavikcan::cli
