// What the three trace reader harnesses check (trace_*_fuzzer.cpp): any text is read or
// refused with ParseError, nothing else; what it reads are frames a file can hold; written
// back in the same format (with the reader's start and kind of times) and read again, they
// are the same frames, and writing those again gives the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tavikcan/trace/reader.h"
#include "tavikcan/trace/writer.h"

namespace tavikcan::trace::fuzz {

// Aborts, naming the property that failed.
inline void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "trace round trip: %s does not hold\n", what);
        std::abort();
    }
}
#define TAVIKCAN_TRACE_CHECK(condition) ::tavikcan::trace::fuzz::Check((condition), #condition)

inline Trace Read(Format format, const std::string& text) {
    std::istringstream in(text);
    return ReadAll(format, in);
}

inline std::string Write(Format format, const Trace& trace, WriteReport& report) {
    std::ostringstream out;
    WriterOptions options;
    options.absolute = trace.info.absolute;
    options.start = trace.info.start;
    auto writer = MakeWriter(format, out, options);
    for (const Frame& frame : trace.frames) {
        writer->Write(frame);  // a frame the reader gave is one the writer takes
    }
    writer->Finish();
    report = writer->Report();
    return out.str();
}

inline int CheckRoundTrip(Format format, const std::uint8_t* data, std::size_t size) {
    Trace first;
    try {
        first = Read(format, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ParseError& e) {
        TAVIKCAN_TRACE_CHECK(e.Line() >= 1);
        return 0;
    }
    std::size_t line = 0;
    for (const Frame& frame : first.frames) {
        TAVIKCAN_TRACE_CHECK(frame.dlc <= 8);
        TAVIKCAN_TRACE_CHECK(frame.id <= (frame.extended || frame.error ? 0x1FFFFFFFu : 0x7FFu));
        TAVIKCAN_TRACE_CHECK(!(frame.remote && frame.error));
        for (std::size_t i = frame.remote ? 0 : frame.dlc; i < 8; ++i) {
            TAVIKCAN_TRACE_CHECK(frame.data[i] == 0);
        }
        TAVIKCAN_TRACE_CHECK(frame.line > line);  // one frame a line, in file order
        line = frame.line;
    }
    WriteReport report;
    const std::string written = Write(format, first, report);
    TAVIKCAN_TRACE_CHECK(report.frames == first.frames.size());
    TAVIKCAN_TRACE_CHECK(report.movedToStart == 0);  // no time before the start a reader gives
    const Trace second = Read(format, written);      // what we write we read
    TAVIKCAN_TRACE_CHECK(second.frames.size() == first.frames.size());
    for (std::size_t i = 0; i < first.frames.size(); ++i) {
        TAVIKCAN_TRACE_CHECK(second.frames[i].SameAs(first.frames[i]));
    }
    TAVIKCAN_TRACE_CHECK(second.info.absolute == first.info.absolute);
    TAVIKCAN_TRACE_CHECK(second.info.start == first.info.start);
    TAVIKCAN_TRACE_CHECK(second.info.skipped.empty());
    WriteReport again;
    TAVIKCAN_TRACE_CHECK(Write(format, second, again) == written);
    return 0;
}

}  // namespace tavikcan::trace::fuzz
