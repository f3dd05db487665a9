/*
 * Compares frames by content and tallies skipped lines by kind.
 */
#include "tavikcan/trace/frame.h"

namespace tavikcan::trace {

bool Frame::SameAs(const Frame& other) const {
    // The source line is not compared. The data is compared whole, so bytes beyond dlc count too
    // and must match.
    return timeMicros == other.timeMicros && channel == other.channel && id == other.id &&
           extended == other.extended && remote == other.remote && error == other.error &&
           dlc == other.dlc && data == other.data && direction == other.direction;
}

std::uint64_t TraceInfo::SkippedCount() const {
    std::uint64_t count = 0;
    for (const Skipped& kind : skipped) {
        count += kind.count;
    }
    return count;
}

void TraceInfo::CountSkipped(const std::string& kind, std::size_t line) {
    // One entry per kind; a repeat raises the count and leaves the line of the first.
    for (Skipped& known : skipped) {
        if (known.kind == kind) {
            ++known.count;
            return;
        }
    }
    skipped.push_back({kind, 1, line});
}

}  // namespace tavikcan::trace
