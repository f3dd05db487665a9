/*
 * Picks the writer for a format and holds the checks and conversions for frames, channels and
 * times. A frame out of range throws, while renamed channels and clamped times are only noted in
 * the caller's report.
 */
#include "tavikcan/trace/writer.h"

#include <stdexcept>

#include "text.h"
#include "writers.h"

namespace tavikcan::trace {

namespace detail {

void CheckFrame(const Frame& frame) {
    if (frame.dlc > 8) {
        throw std::invalid_argument("DLC " + std::to_string(frame.dlc) + " is above 8");
    }
    // An error frame gets the 29-bit limit even when not extended: id 0x800 passes there but
    // throws for a standard frame.
    const std::uint32_t limit = frame.extended || frame.error ? 0x1FFFFFFFu : 0x7FFu;
    if (frame.id > limit) {
        throw std::invalid_argument("identifier 0x" + HexText(frame.id, 1) + " does not fit " +
                                    (limit == 0x7FFu ? "11" : "29") + " bits");
    }
}

std::uint32_t NumberedChannels::NumberOf(const std::string& channel, WriteReport& report) {
    const std::uint32_t number = numbering_.NumberOf(channel);
    // The insert runs last, so only a non-empty name that differs from its number is remembered,
    // and its repeats add no entry.
    if (const std::string text = std::to_string(number);
        !channel.empty() && text != channel && renamed_.insert(channel).second) {
        report.channels.emplace_back(channel, text);
    }
    return number;
}

std::int64_t OffsetFromStart(std::int64_t time, bool absolute, std::int64_t start,
                             WriteReport& report) {
    // Absolute time 90 with start 100 gives -10, written as 0 and counted.
    const std::int64_t offset = absolute ? time - start : time;
    if (offset < 0) {
        ++report.movedToStart;
        return 0;
    }
    return offset;
}

}  // namespace detail

std::unique_ptr<Writer> MakeWriter(Format format, std::ostream& out, WriterOptions options) {
    switch (format) {
        case Format::kCandumpLog:
            return detail::MakeCandumpWriter(out, options);
        case Format::kVectorAsc:
            return detail::MakeAscWriter(out, options);
        case Format::kPeakTrc:
            // Falls to the return below, which also serves values outside the enumerators.
            break;
    }
    return detail::MakeTrcWriter(out, options);
}

}  // namespace tavikcan::trace
