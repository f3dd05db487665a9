/*
 * Turns the words of an ASC date line into microseconds since the epoch and back, both in local
 * time. Parsing finds the month, reads the clock into the same CivilTime, folds in the am or pm
 * mark and checks the date before EpochOfLocal does the arithmetic; formatting takes the opposite
 * way through LocalOf. Both directions cut to whole milliseconds. Bad words give an empty result,
 * while an unprintable year throws.
 */
#include "asc_date.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "civil_time.h"
#include "text.h"

namespace tavikcan::trace::detail {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// 1..12 for a month's name (its first three letters, English or German); 0 otherwise.
int MonthOf(std::string_view word) {
    struct Name {
        const char* text;
        int month;
    };
    // German spellings CANoe writes under a German locale.
    constexpr Name kGerman[] = {{"M\xC3\xA4r", 3}, {"M\xE4r", 3}, {"Mrz", 3},
                                {"Mai", 5},        {"Okt", 10},   {"Dez", 12}};
    // These must match as whole words. The umlaut is listed both as two UTF-8 bytes and as one
    // Latin-1 byte, since the encoding of the file is not known here.
    for (const Name& name : kGerman) {
        if (EqualsIgnoringCase(word, name.text)) {
            return name.month;
        }
    }
    if (word.size() < 3) {
        return 0;
    }
    for (int i = 0; i < 12; ++i) {
        if (StartsWithIgnoringCase(word, kMonths[i])) {
            static constexpr const char* kFull[] = {
                "January", "February", "March",     "April",   "May",      "June",
                "July",    "August",   "September", "October", "November", "December"};
            // "Jan" or "January", not "Janx".
            if (word.size() == 3 || EqualsIgnoringCase(word, kFull[i])) {
                return i + 1;
            }
        }
    }
    return 0;
}

// "10:20:30" or "10:20:30.123": into `time`; false otherwise.
bool ParseClock(std::string_view text, CivilTime& time) {
    const std::size_t point = text.find('.');
    // Without a point, find gives npos and the whole text is the clock.
    const std::string_view clock = text.substr(0, point);
    if (clock.size() < 5 || clock.size() > 8) {
        return false;
    }
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    // After the last field `at` is one past the end, so a smaller `at` after three fields means
    // text is left over: "10:20:30" ends at 9 > 8, but "1:2:3:4" stops at 6 and is refused.
    while (at <= clock.size() && count < 3) {
        const std::size_t end = std::min(clock.find(':', at), clock.size());
        const auto value = ParseNumber(clock.substr(at, end - at), 10, 2);
        if (!value) {
            return false;
        }
        parts[count++] = static_cast<int>(*value);
        at = end + 1;
    }
    if (count != 3 || at <= clock.size()) {
        return false;
    }
    time.hour = parts[0];
    time.minute = parts[1];
    time.second = parts[2];
    time.micros = 0;
    if (point != std::string_view::npos) {
        // To the millisecond, as Vector writes it: the times of the file count from there,
        // and so do those a writer puts after the date.
        const auto millis = ParseFixed("0" + std::string(text.substr(point)), 3, 1);
        if (!millis) {
            return false;
        }
        // ".123" was read as 0.123, giving 123 thousandths and so 123000 microseconds.
        time.micros = *millis * 1000;
    }
    // The hour is left to the caller, because its range depends on whether am or pm follows.
    return time.minute < 60 && time.second < 60;
}

}  // namespace

std::optional<std::int64_t> ParseAscDate(std::span<const std::string_view> words) {
    // A first word that is no month is passed over unread, whatever it says.
    if (!words.empty() && MonthOf(words[0]) == 0) {
        words = words.subspan(1);  // the weekday
    }
    if (words.size() != 4 && words.size() != 5) {
        return std::nullopt;
    }
    CivilTime time;
    time.month = MonthOf(words[0]);
    const auto day = ParseNumber(words[1], 10, 2);
    // The year is the last word with or without am or pm before it.
    const auto year = ParseNumber(words.back(), 10, 4);
    if (time.month == 0 || !day || !year || !ParseClock(words[2], time)) {
        return std::nullopt;
    }
    time.day = static_cast<int>(*day);
    time.year = static_cast<int>(*year);
    if (words.size() == 5) {
        const bool am = EqualsIgnoringCase(words[3], "am");
        if ((!am && !EqualsIgnoringCase(words[3], "pm")) || time.hour < 1 || time.hour > 12) {
            return std::nullopt;
        }
        // 12 am becomes 0, 12 pm stays 12 and 1 pm becomes 13.
        time.hour = time.hour % 12 + (am ? 0 : 12);
    }
    // The date must be checked before the conversion: mktime would quietly turn 30 February into a
    // day in March.
    if (time.hour > 23 || !IsValidDate(time.year, time.month, time.day)) {
        return std::nullopt;
    }
    return EpochOfLocal(time);
}

std::string FormatAscDate(std::int64_t epochMicros) {
    const CivilTime time = LocalOf(epochMicros);
    // ParseAscDate reads at most four digits of year, so a longer one could not be read back.
    if (time.year < 1 || time.year > 9999) {
        throw std::invalid_argument("the start lies outside the years 1..9999");
    }
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %d",
                  kWeekdays[time.weekday % 7], kMonths[(time.month - 1) % 12], time.day, hour12,
                  time.minute, time.second, static_cast<int>(time.micros / 1000),
                  time.hour < 12 ? "am" : "pm", time.year);
    return text;
}

}  // namespace tavikcan::trace::detail
