/*
 * Builds the text of a progress line from plain numbers and keeps no state, so the caller supplies
 * the elapsed time on each call. ProgressLine (bytes) and CountProgressLine (counted things) clamp
 * the amount done to the total, let Bar draw it, and append the figures with either the time taken
 * or an estimate of the time left. A total of 0 has to return before Bar, which divides by it.
 */
#include "progress_text.h"

#include <algorithm>
#include <cstdio>

namespace tavikcan::tool {

namespace {

constexpr std::size_t kBarWidth = 16;

// "0:07", "12:34", "1:02:03"
std::string DurationText(std::uint64_t seconds) {
    // Pads but does not cut, so it is given remainders of 60: 3723 seconds become 1, 62 % 60 = 2
    // and 3, shown as "1:02:03".
    const auto twoDigits = [](std::uint64_t value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    const std::uint64_t hours = seconds / 3600;
    if (hours > 0) {
        return std::to_string(hours) + ":" + twoDigits(seconds / 60 % 60) + ":" +
               twoDigits(seconds % 60);
    }
    return std::to_string(seconds / 60) + ":" + twoDigits(seconds % 60);
}

// "[########........]  50%": whole percent and whole bar cells, rounded down, so that
// 100% and a full bar mean done.
std::string Bar(std::uint64_t shown, std::uint64_t total) {
    // Needs total above 0 and shown no larger than total; otherwise kBarWidth - filled below would
    // wrap around. 1000 of 2048 gives 48 percent and 7 cells.
    const auto percent = static_cast<unsigned>(shown * 100 / total);
    const auto filled = static_cast<std::size_t>(shown * kBarWidth / total);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
    char percentText[8];
    // The fixed width of 4 keeps the text after the percentage in place as it grows from one digit
    // to three.
    std::snprintf(percentText, sizeof percentText, "%4u%%", percent);
    return line + percentText;
}

}  // namespace

bool ProgressBarWanted(const ProgressConditions& conditions) {
    return conditions.stderrIsTerminal && conditions.progressKnown && !conditions.trace;
}

std::string ByteCountText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Rounded to one decimal, 1023.95 KiB would show as "1024.0 KiB": the next unit then.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        // 1048575 bytes are 1023.999 KiB, so they step up and show as "1.0 MiB". The bound on unit
        // leaves anything larger in TiB.
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string CountProgressLine(std::uint64_t done, std::uint64_t total,
                              std::chrono::milliseconds elapsed, const std::string& unit,
                              bool finished) {
    // A negative time counts as 0, since the cast to unsigned would turn it into a huge one.
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    if (total == 0) {
        return std::to_string(done) + " " + unit +
               (finished ? "  in " + DurationText(ms / 1000) : "");
    }
    const std::uint64_t shown = std::min(done, total);
    std::string line = Bar(shown, total) + "  " + std::to_string(shown) + " / " +
                       std::to_string(total) + " " + unit;
    if (finished) {
        line += "  in " + DurationText(ms / 1000);
    } else if (shown > 0 && ms > 0) {
        // What is left at the pace so far, rounded up.
        const std::uint64_t left = (total - shown) * ms;
        // With 20 of 40 done in 2000 ms, left is 40000 and the divisor 20000, giving 2 seconds.
        // Dividing once, at the end, avoids rounding a pace first.
        line += "  " + DurationText((left + shown * 1000 - 1) / (shown * 1000)) + " left";
    } else {
        line += "  -:-- left";
    }
    // The unit comes from the caller and may be long; the cut drops the end of the line, so the
    // time goes first.
    return line.substr(0, 79);
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds elapsed,
                         bool finished) {
    const std::int64_t ms = std::max<std::int64_t>(elapsed.count(), 0);
    // Bytes per second, whole; none before any time has passed.
    const bool rateKnown = ms > 0;
    const std::uint64_t rate = rateKnown ? done * 1000 / static_cast<std::uint64_t>(ms) : 0;
    const std::string rateText = rateKnown ? ByteCountText(rate) + "/s" : "- B/s";
    if (total == 0) {
        return ByteCountText(done) + "  " + rateText +
               (finished ? "  in " + DurationText(static_cast<std::uint64_t>(ms) / 1000) : "");
    }
    const std::uint64_t shown = std::min(done, total);
    std::string line = Bar(shown, total);
    line += "  " + ByteCountText(shown) + " / " + ByteCountText(total) + "  " + rateText;
    if (finished) {
        line += "  in " + DurationText(static_cast<std::uint64_t>(ms) / 1000);
    } else if (rate > 0) {
        // Rounded up: "0:00 left" only when nothing is left.
        line += "  " + DurationText((total - shown + rate - 1) / rate) + " left";
    } else {
        // Also reached when time has passed but the whole-number rate is still 0, as for 1 byte in
        // 2000 ms; the division above could not take that rate.
        line += "  -:-- left";
    }
    return line;
}

}  // namespace tavikcan::tool
