// The dates of Vector ASC files ("date Mon Jan 15 10:20:30.123 am 2024", the same after
// "Begin Triggerblock"), in local time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavikcan::trace::detail {

// The words of a date: [WEEKDAY] MONTH DAY HH:MM:SS[.FRACTION] [am|pm] YEAR, months in
// English or German (Mär, Mai, Okt, Dez), any case; the weekday is not checked. The time
// since the epoch in microseconds, to the millisecond (further digits cut off); none when
// the words are no such date.
std::optional<std::int64_t> ParseAscDate(std::span<const std::string_view> words);

// "Mon Jan 15 10:20:30.123 am 2024": the local time of `epochMicros`, to the millisecond
// (cut off), as CANoe writes it. std::invalid_argument for a year outside 1..9999.
std::string FormatAscDate(std::int64_t epochMicros);

}  // namespace tavikcan::trace::detail
