/*
 * Turns byte counts and elapsed time into the text of a progress line, using integer arithmetic
 * except for scaling byte units. ProgressLine derives a rate, then either returns a short line
 * when the total is unknown or builds the bar, percentage, sizes and remaining time. It keeps no
 * state between calls, so the caller supplies the complete figures each time.
 */
#include "progress_text.h"

#include <algorithm>
#include <cstdio>

namespace tavikcan::tool {

namespace {

constexpr std::size_t kBarWidth = 16;

// "0:07", "12:34", "1:02:03"
std::string DurationText(std::uint64_t seconds) {
    const auto twoDigits = [](std::uint64_t value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    // Hours appear only from 3600 seconds on, and minutes get a leading zero only behind them: 7
    // gives "0:07" and 3723 gives "1:02:03".
    const std::uint64_t hours = seconds / 3600;
    if (hours > 0) {
        return std::to_string(hours) + ":" + twoDigits(seconds / 60 % 60) + ":" +
               twoDigits(seconds % 60);
    }
    return std::to_string(seconds / 60) + ":" + twoDigits(seconds % 60);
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
    // 1536 bytes give "1.5 KiB"; 1048575 bytes are 1023.999 KiB, pass the 1023.95 limit and give
    // "1.0 MiB". TiB is the last unit, so larger values stay in it.
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Rounded to one decimal, 1023.95 KiB would show as "1024.0 KiB": the next unit then.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds elapsed,
                         bool finished) {
    const std::int64_t ms = std::max<std::int64_t>(elapsed.count(), 0);
    // Bytes per second, whole; none before any time has passed.
    const bool rateKnown = ms > 0;
    // Multiplying before dividing keeps the milliseconds: 1024 bytes in 2000 ms give 512 B/s.
    const std::uint64_t rate = rateKnown ? done * 1000 / static_cast<std::uint64_t>(ms) : 0;
    const std::string rateText = rateKnown ? ByteCountText(rate) + "/s" : "- B/s";
    // Returning here also keeps a total of 0 away from the divisions below.
    if (total == 0) {
        return ByteCountText(done) + "  " + rateText +
               (finished ? "  in " + DurationText(static_cast<std::uint64_t>(ms) / 1000) : "");
    }
    // If `done` exceeds the total, the clamp keeps the percentage at 100 and stops the unsigned
    // subtractions for empty cells and remaining bytes from wrapping round.
    const std::uint64_t shown = std::min(done, total);
    // Whole percent and whole bar cells, rounded down: 100% and a full bar mean done.
    const auto percent = static_cast<unsigned>(shown * 100 / total);
    const auto filled = static_cast<std::size_t>(shown * kBarWidth / total);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%4u%%", percent);
    line += percentText;
    line += "  " + ByteCountText(shown) + " / " + ByteCountText(total) + "  " + rateText;
    if (finished) {
        line += "  in " + DurationText(static_cast<std::uint64_t>(ms) / 1000);
    } else if (rate > 0) {
        // Rounded up: "0:00 left" only when nothing is left.
        line += "  " + DurationText((total - shown + rate - 1) / rate) + " left";
    } else {
        // The rate is 0 before any time has passed, with no bytes done, or below one byte per
        // second; it cannot serve as a divisor then.
        line += "  -:-- left";
    }
    return line;
}

}  // namespace tavikcan::tool
