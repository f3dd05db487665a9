#include "network/configuration_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

constexpr std::uint32_t kMillisecondsPerDay = 24u * 60u * 60u * 1000u;

// The digits of text[from, from + count) as a number; false when one is no digit.
bool Digits(const std::string& text, std::size_t from, std::size_t count, unsigned& value) {
    if (from + count > text.size()) {
        return false;
    }
    const char* begin = text.data() + from;
    if (!std::all_of(begin, begin + count, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::from_chars(begin, begin + count, value).ec == std::errc();
}

// A plain number (days or ms) rather than the calendar form.
bool IsNumberForm(const std::string& text) {
    return text.find_first_of("-:") == std::string::npos || text.front() == '-';
}

}  // namespace

std::uint32_t ConfigurationDate(const Field& field) {
    const std::string text = Text(field);
    if (IsNumberForm(text)) {
        return static_cast<std::uint32_t>(Unsigned(field, 0, 0xFFFFFFFFu));
    }
    unsigned y = 0, m = 0, d = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, y) ||
        !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d)) {
        field.Refuse("'" + text + "' is no date (YYYY-MM-DD, or days since 1984-01-01)");
    }
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(y)}, month{m}, day{d}};
    if (!date.ok()) {
        field.Refuse("'" + text + "' is no date of the calendar");
    }
    const auto days = (sys_days(date) - sys_days(1984y / January / 1)).count();
    if (days < 0) {
        field.Refuse("'" + text + "' lies before 1984-01-01, where CANopen's dates begin");
    }
    return static_cast<std::uint32_t>(days);
}

std::uint32_t ConfigurationTime(const Field& field) {
    const std::string text = Text(field);
    if (IsNumberForm(text)) {
        return static_cast<std::uint32_t>(Time(field, kMillisecondsPerDay - 1, "ms"));
    }
    unsigned hours = 0, minutes = 0, seconds = 0, fraction = 0;
    std::size_t fractionDigits = 0;
    bool valid = text.size() >= 8 && text[2] == ':' && text[5] == ':' &&
                 Digits(text, 0, 2, hours) && Digits(text, 3, 2, minutes) &&
                 Digits(text, 6, 2, seconds);
    if (valid && text.size() > 8) {
        fractionDigits = text.size() - 9;
        valid = text[8] == '.' && fractionDigits >= 1 && fractionDigits <= 3 &&
                Digits(text, 9, fractionDigits, fraction);
    }
    if (!valid) {
        field.Refuse("'" + text +
                     "' is no time of day (HH:MM:SS or HH:MM:SS.mmm, or ms after midnight)");
    }
    if (hours > 23 || minutes > 59 || seconds > 59) {
        field.Refuse("'" + text + "' is no time of day (00:00:00 to 23:59:59.999)");
    }
    for (std::size_t digit = fractionDigits; digit < 3; ++digit) {
        fraction *= 10;  // ".5" is 500 ms
    }
    return ((hours * 60u + minutes) * 60u + seconds) * 1000u + fraction;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
