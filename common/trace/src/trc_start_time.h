// PEAK TRC's $STARTTIME: days since 1899-12-30 00:00 (an OLE automation date), with the
// time of day as the fraction, in local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavikcan::trace::detail {

// "45306.430844907407" -> microseconds since the epoch (to the nearest one; digits
// after the fifteenth are cut off); none for another text or a day beyond 9999-12-31.
std::optional<std::int64_t> ParseTrcStartTime(std::string_view text);
// Microseconds since the epoch -> "45306.430844907407": twelve decimals, which give the
// microsecond back. std::invalid_argument outside 1899-12-30..9999-12-31.
std::string FormatTrcStartTime(std::int64_t epochMicros);
// "15.01.2024 10:20:30.123.4", as PEAK's tools write the start time in a comment.
std::string FormatTrcStartComment(std::int64_t epochMicros);

}  // namespace tavikcan::trace::detail
