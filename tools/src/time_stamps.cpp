/*
 * Turns mode words into modes and stamps frames on a clock that remembers the first and the
 * previous frame. Take measures relative times with the host's steady clock, At with the times it
 * is given. Each has its own start and previous fields, but first_ is shared, so one clock should
 * be fed by only one of the two. Text then formats the stamp in the mode the clock was built with.
 */
#include "time_stamps.h"

#include <algorithm>

#include "candump_format.h"
#include "tavikcan/cli/errors.h"

namespace tavikcan::tool {

namespace {
// Each mode by its name; the name's first letter is its short form, as candump's -t takes.
struct ModeName {
    TimeStampMode mode;
    const char* name;
};
constexpr ModeName kModeNames[] = {
    {TimeStampMode::kAbsolute, "absolute"},
    {TimeStampMode::kDelta, "delta"},
    {TimeStampMode::kZero, "zero"},
};
}  // namespace

std::vector<std::string> TimeStampModeNames() {
    std::vector<std::string> names;
    for (const ModeName& entry : kModeNames) {
        names.push_back(entry.name);
    }
    return names;
}

TimeStampMode ParseTimeStampMode(const std::string& text) {
    for (const ModeName& entry : kModeNames) {
        // The three first letters differ, so table order does not decide: "d" and "delta" both
        // give kDelta, while "de" matches nothing and throws.
        if (text == entry.name || text == std::string(1, entry.name[0])) {
            return entry.mode;
        }
    }
    throw cli::UsageError("unknown time stamp mode '" + text + "' (absolute, delta or zero)");
}

FrameClock::Stamp FrameClock::Take() {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t epoch =
        duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The first frame is measured against itself, so delta and zero both show 0.
    if (first_) {
        first_ = false;
        start_ = now;
        previous_ = now;
    }
    Stamp stamp{epoch, epoch};
    if (mode_ == TimeStampMode::kDelta) {
        stamp.shownMicros = duration_cast<microseconds>(now - previous_).count();
    } else if (mode_ == TimeStampMode::kZero) {
        stamp.shownMicros = duration_cast<microseconds>(now - start_).count();
    }
    previous_ = now;
    return stamp;
}

FrameClock::Stamp FrameClock::At(std::int64_t epochMicros) {
    if (first_) {
        first_ = false;
        firstMicros_ = epochMicros;
        previousMicros_ = epochMicros;
    }
    Stamp stamp{epochMicros, epochMicros};
    if (mode_ == TimeStampMode::kDelta) {
        stamp.shownMicros = std::max<std::int64_t>(0, epochMicros - previousMicros_);
    } else if (mode_ == TimeStampMode::kZero) {
        stamp.shownMicros = std::max<std::int64_t>(0, epochMicros - firstMicros_);
    }
    // Keeps the latest time seen: in delta mode, after 1000 a frame at 900 shows 0 and the next at
    // 1200 shows 200, not 300.
    previousMicros_ = std::max(previousMicros_, epochMicros);
    return stamp;
}

std::string FrameClock::Text(const Stamp& stamp) const {
    if (mode_ == TimeStampMode::kNone) {
        return "";
    }
    return "(" + SecondsText(stamp.shownMicros, mode_ == TimeStampMode::kAbsolute) + ")";
}

}  // namespace tavikcan::tool
