/*
 * Picks the reader that fits a trace format and, in ReadAll, drains one into a Trace held wholly
 * in memory.
 */
#include "tavikcan/trace/reader.h"

#include "readers.h"

namespace tavikcan::trace {

std::unique_ptr<Reader> MakeReader(Format format, std::istream& in) {
    switch (format) {
        case Format::kCandumpLog:
            return detail::MakeCandumpReader(in);
        case Format::kVectorAsc:
            return detail::MakeAscReader(in);
        case Format::kPeakTrc:
            break;
    }
    return detail::MakeTrcReader(in);
}

Trace ReadAll(Format format, std::istream& in) {
    auto reader = MakeReader(format, in);
    Trace trace;
    Frame frame;
    while (reader->Next(frame)) {
        trace.frames.push_back(frame);
    }
    // Taken after the last Next, since a reader may still count skipped lines and settle the start
    // while it reads.
    trace.info = reader->Info();
    return trace;
}

}  // namespace tavikcan::trace
