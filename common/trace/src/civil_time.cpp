/*
 * Converts between microseconds since the epoch and calendar fields. The UTC functions count days
 * through std::chrono and do the time of day by plain arithmetic; the local ones go through the C
 * library and fall back to the UTC ones when it fails. Splitting uses floor division, so that
 * times before 1970 also get non-negative parts. The conversions do not check their fields, which
 * is what IsValidDate is for.
 */
#include "civil_time.h"

#include <chrono>
#include <ctime>

namespace tavikcan::trace::detail {

namespace {

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000;

// Floor division: times before the epoch belong to the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // -1 / 1000000 truncates to 0 with a remainder and unlike signs, so the result is -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
    // The month must be within 1..12: for others the standard leaves the resulting day
    // unspecified.
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    return std::chrono::sys_days(date).time_since_epoch().count();
}

CivilTime CivilFromDays(std::int64_t days) {
    const std::chrono::sys_days point{std::chrono::days(days)};
    const std::chrono::year_month_day date(point);
    CivilTime time;
    time.year = static_cast<int>(date.year());
    time.month = static_cast<int>(static_cast<unsigned>(date.month()));
    time.day = static_cast<int>(static_cast<unsigned>(date.day()));
    time.weekday = static_cast<int>(std::chrono::weekday(point).c_encoding());
    return time;
}

bool IsValidDate(int year, int month, int day) {
    // The casts below need non-negative values. ok() then settles the lengths of months and leap
    // years, refusing 31 April.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    return std::chrono::year_month_day{std::chrono::year(year),
                                       std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day))}
        .ok();
}

CivilTime UtcOf(std::int64_t epochMicros) {
    const std::int64_t days = FloorDiv(epochMicros, kMicrosPerDay);
    // Within 0 and one day: for -1 microsecond the day is -1 and the rest 86399999999, which reads
    // 23:59:59.999999 on 1969-12-31.
    std::int64_t rest = epochMicros - days * kMicrosPerDay;
    CivilTime time = CivilFromDays(days);
    time.micros = rest % 1000000;
    rest /= 1000000;
    time.second = static_cast<int>(rest % 60);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.hour = static_cast<int>(rest / 3600);
    return time;
}

std::int64_t EpochOfUtc(const CivilTime& time) {
    return DaysFromCivil(time.year, time.month, time.day) * kMicrosPerDay +
           ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000000 + time.micros;
}

CivilTime LocalOf(std::int64_t epochMicros) {
    const std::int64_t seconds = FloorDiv(epochMicros, 1000000);
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    // Casting back and comparing catches a time_t too narrow for the value. localtime_s takes its
    // arguments in the reverse order of localtime_r.
    const bool converted =
        static_cast<std::int64_t>(when) == seconds && localtime_s(&local, &when) == 0;
#else
    const bool converted =
        static_cast<std::int64_t>(when) == seconds && localtime_r(&when, &local) != nullptr;
#endif
    if (!converted) {
        return UtcOf(epochMicros);
    }
    CivilTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    time.weekday = local.tm_wday;
    // The floor taken above keeps this within 0..999999, before the epoch too.
    time.micros = epochMicros - seconds * 1000000;
    return time;
}

std::int64_t EpochOfLocal(const CivilTime& time) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0.
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;  // the zone's own rule for that day
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) {
        // A time the C library does not handle (before 1970 on Windows, say). -1 is also
        // one second before the epoch, which UTC gives right in a zone at UTC.
        return EpochOfUtc(time);
    }
    // mktime knows whole seconds only, so the microseconds are added afterwards.
    return static_cast<std::int64_t>(when) * 1000000 + time.micros;
}

}  // namespace tavikcan::trace::detail
