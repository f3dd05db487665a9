/*
 * Turns a stream into numbered lines and the text of those lines into words and integers, and
 * writes integers back as decimal or hex text. A reader pulls a line from LineSource, splits it
 * with Tokens and hands single words to ParseNumber or ParseFixed. Lines and words are views, so
 * nothing is copied, and they hold only until the next call of LineSource::Next overwrites the
 * buffer. Malformed numbers come back as an empty optional, which leaves the error message to the
 * caller, who knows the line.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tavikcan/trace/parse_error.h"

namespace tavikcan::trace::detail {

// The two extra characters are for the CR of a longest line and the terminating null that getline
// writes.
LineSource::LineSource(std::istream& in) : in_(in), buffer_(kLongestLine + 2) {}

std::optional<std::string_view> LineSource::Next() {
    if (ended_) {
        return std::nullopt;
    }
    in_.getline(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) {
        throw std::ios_base::failure("the trace cannot be read");
    }
    // The end of the stream may still come with a last line that has no line end. It is returned
    // now, and ended_ makes the next call give none.
    if (in_.eof()) {
        ended_ = true;
        if (got == 0) {
            return std::nullopt;
        }
    } else if (in_.fail()) {
        // The buffer filled before a line end came.
        ++number_;
        ended_ = true;
        throw ParseError(number_,
                         "the line is longer than " + std::to_string(kLongestLine) + " characters");
    }
    ++number_;
    // gcount counts the line end that getline took out of the stream.
    std::size_t length = got - (ended_ ? 0 : 1);
    std::string_view line(buffer_.data(), length);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
        line.remove_prefix(3);
    }
    // The buffer has room for a CR, so a line one character too long without a CR gets past
    // getline and is caught here.
    if (line.size() > kLongestLine) {
        ended_ = true;
        throw ParseError(number_,
                         "the line is longer than " + std::to_string(kLongestLine) + " characters");
    }
    return line;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && !IsBlank(text[at])) {
            ++at;
        }
        // Blanks at the end of the text leave an empty run here, which is no word.
        if (at > start) {
            tokens.push_back(text.substr(start, at - start));
        }
    }
    return tokens;
}

namespace {
char Lower(char c) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::optional<std::uint64_t> ParseNumber(std::string_view text, int base, std::size_t maxDigits) {
    // Sixteen hex digits fill 64 bits exactly, so with this limit value cannot overflow below.
    if (text.empty() || text.size() > maxDigits || maxDigits > 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::int64_t> ParseFixed(std::string_view text, int fractionDigits,
                                       std::size_t maxWholeDigits) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    // A missing whole part fails here, so ".5" is refused. For the result to fit 64 bits,
    // maxWholeDigits and fractionDigits together must stay within 18, as with the 12 and 6 of the
    // ASC reader.
    auto wholeValue = ParseNumber(whole, 10, std::min<std::size_t>(maxWholeDigits, 15));
    if (!wholeValue) {
        return std::nullopt;
    }
    std::int64_t value = static_cast<std::int64_t>(*wholeValue);
    std::string_view fraction;
    if (point != std::string_view::npos) {
        fraction = text.substr(point + 1);
        if (fraction.empty() ||
            fraction.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    // Appends one decimal per round, with zeros once the text runs out: "1.5" with 6 digits goes
    // from 1 to 15, 150 and on to 1500000.
    for (int i = 0; i < fractionDigits; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        value = value * 10 + (at < fraction.size() ? fraction[at] - '0' : 0);
    }
    return value;
}

std::string FormatFixed(std::int64_t value, int fractionDigits, int decimals) {
    std::int64_t scale = 1;
    for (int i = 0; i < fractionDigits; ++i) {
        scale *= 10;
    }
    std::string text = std::to_string(value / scale);
    if (decimals > 0) {
        // Adding scale puts a 1 in front that keeps the leading zeros, and substr drops it again:
        // 1234 of 10^-6 becomes 1001234, then "001234".
        std::string fraction = std::to_string(value % scale + scale).substr(1);
        text += "." + fraction.substr(0, static_cast<std::size_t>(decimals));
    }
    return text;
}

std::string HexText(std::uint64_t value, int width) {
    // Sixteen digits and the null fit; a width above 23 would be cut off.
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", width, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace tavikcan::trace::detail
