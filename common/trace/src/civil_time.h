// Calendar dates and times of day, in UTC or in the local time zone, as ASC dates and TRC
// start times give them. Local time goes through the C library (localtime, mktime), so
// that our files read as the references read them (python-can takes both as local time).
#pragma once

#include <cstdint>

namespace tavikcan::trace::detail {

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t micros = 0;  // 0..999999
    int weekday = 4;          // 0 Sunday .. 6 Saturday (set by the conversions to civil)
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
CivilTime CivilFromDays(std::int64_t days);
// True for a date that exists (2024-02-29 does, 2023-02-29 does not), years 1..9999.
bool IsValidDate(int year, int month, int day);

// Microseconds since the epoch as UTC, and back.
CivilTime UtcOf(std::int64_t epochMicros);
std::int64_t EpochOfUtc(const CivilTime& time);

// Microseconds since the epoch as the local time zone sees them, and back. Where the C
// library cannot tell (a time outside what it handles), UTC.
CivilTime LocalOf(std::int64_t epochMicros);
std::int64_t EpochOfLocal(const CivilTime& time);

}  // namespace tavikcan::trace::detail
