// What the readers and writers share: lines with their numbers, tokens, numbers and fixed
// point times as the formats write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::trace::detail {

// The lines of a stream, numbered from 1, without their line ends (LF or CR LF) and,
// on the first, without a UTF-8 byte order mark. A line longer than kLongestLine is a
// ParseError: a file that is no trace must not fill the memory.
class LineSource {
  public:
    static constexpr std::size_t kLongestLine = 64 * 1024;

    explicit LineSource(std::istream& in);
    // The next line; none at the end. std::ios_base::failure when the stream fails.
    std::optional<std::string_view> Next();
    // The number of the line Next gave last.
    std::size_t Number() const { return number_; }

  private:
    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t number_ = 0;
    bool ended_ = false;
};

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
std::string_view Trim(std::string_view text);
// The words of `text` between runs of blanks.
std::vector<std::string_view> Tokens(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// Digits of `base` (10 or 16), 1..maxDigits of them and nothing else; none otherwise.
std::optional<std::uint64_t> ParseNumber(std::string_view text, int base, std::size_t maxDigits);

// A fixed-point number "12.345" (digits, optionally a point and at least one digit) in
// units of 10^-fractionDigits, further digits cut off: ParseFixed("1.5", 6) is 1500000.
// At most maxWholeDigits before the point. None otherwise.
std::optional<std::int64_t> ParseFixed(std::string_view text, int fractionDigits,
                                       std::size_t maxWholeDigits);
// `value` units of 10^-fractionDigits, written with `decimals` (<= fractionDigits) of
// them, the rest cut off: FormatFixed(1500000, 6, 3) is "1.500". Not negative.
std::string FormatFixed(std::int64_t value, int fractionDigits, int decimals);

// "0A" for 10: upper-case hex, at least `width` digits.
std::string HexText(std::uint64_t value, int width);

}  // namespace tavikcan::trace::detail
