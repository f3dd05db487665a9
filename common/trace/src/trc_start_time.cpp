/*
 * Converts between microseconds since the epoch and a decimal count of local days, in integer
 * arithmetic throughout, so that no floating-point rounding creeps in. Parsing and formatting both
 * go through CivilTime, because the count names a local calendar day and time and not a moment in
 * UTC. Both round to the nearest unit, which is what lets a formatted time be parsed back to the
 * same microsecond.
 */
#include "trc_start_time.h"

#include <cstdio>
#include <stdexcept>

#include "civil_time.h"
#include "text.h"

namespace tavikcan::trace::detail {

namespace {

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000;
// 9999-12-31 counted from 1899-12-30.
constexpr std::uint64_t kLastDay = 2958465;

std::int64_t OleDayZero() {
    return DaysFromCivil(1899, 12, 30);
}

}  // namespace

std::optional<std::int64_t> ParseTrcStartTime(std::string_view text) {
    const std::size_t point = text.find('.');
    const auto days = ParseNumber(text.substr(0, point), 10, 7);
    if (!days || *days > kLastDay) {
        return std::nullopt;
    }
    std::int64_t microsOfDay = 0;
    if (point != std::string_view::npos) {
        std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() ||
            fraction.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        // Fifteen digits keep value * 864 within 64 bits and within what the ParseNumber call
        // below accepts, so its result can be dereferenced.
        fraction = fraction.substr(0, 15);
        const auto digits = static_cast<int>(fraction.size());
        const auto value = static_cast<std::int64_t>(*ParseNumber(fraction, 10, 15));
        // value / 10^digits of a day: 864 * 10^8 microseconds per whole day, exactly and
        // rounded to the nearest, without overflow (value * 864 < 8.64e17).
        if (digits <= 8) {
            // ".5" has one digit, so scale becomes 10^7 and 5 * 864 * 10^7 is 43200000000
            // microseconds, noon.
            std::int64_t scale = 1;
            for (int i = digits; i < 8; ++i) {
                scale *= 10;
            }
            microsOfDay = value * 864 * scale;
        } else {
            // ".430844907407" has twelve digits, so divisor is 10^4 and the result 37225000000,
            // which is 10:20:25. A fraction just below 1 may round up to a full day, which the sum
            // below carries into the next date.
            std::int64_t divisor = 1;
            for (int i = 8; i < digits; ++i) {
                divisor *= 10;
            }
            microsOfDay = (value * 864 + divisor / 2) / divisor;
        }
    }
    const std::int64_t total = static_cast<std::int64_t>(*days) * kMicrosPerDay + microsOfDay;
    // The local calendar day and time the number names.
    CivilTime local = UtcOf((OleDayZero() * kMicrosPerDay) + total);
    return EpochOfLocal(local);
}

std::string FormatTrcStartTime(std::int64_t epochMicros) {
    const CivilTime local = LocalOf(epochMicros);
    const std::int64_t days = DaysFromCivil(local.year, local.month, local.day) - OleDayZero();
    if (days < 0 || days > static_cast<std::int64_t>(kLastDay)) {
        throw std::invalid_argument("the start lies outside 1899-12-30..9999-12-31");
    }
    const std::int64_t microsOfDay =
        ((local.hour * 60LL + local.minute) * 60 + local.second) * 1000000 + local.micros;
    // microsOfDay / 86400e6 with twelve decimals: * 10^12 / (864 * 10^8) = * 10000 / 864.
    const std::int64_t fraction = (microsOfDay * 10000 + 432) / 864;
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%012lld", static_cast<long long>(days),
                  static_cast<long long>(fraction));
    return text;
}

std::string FormatTrcStartComment(std::int64_t epochMicros) {
    const CivilTime local = LocalOf(epochMicros);
    char text[48];
    // The last field is the tenth of a millisecond: 123456 microseconds are written as "123.4".
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%03d.%d", local.day,
                  local.month, local.year, local.hour, local.minute, local.second,
                  static_cast<int>(local.micros / 1000), static_cast<int>(local.micros / 100 % 10));
    return text;
}

}  // namespace tavikcan::trace::detail
