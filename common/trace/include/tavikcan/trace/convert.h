// A whole trace from one format into another, frame by frame (nothing held but the frame
// at hand): times, identifiers, remote frames, lengths, data and directions go across as
// far as the target holds them (writer.h says what it does not, and the report counts it).
// Channel numbers of ASC and TRC become the interfaces canN-1 of a candump log, as
// asc2log names them; interface names become numbers as ChannelNumbering gives them.
#pragma once

#include <istream>
#include <ostream>

#include "tavikcan/trace/format.h"
#include "tavikcan/trace/frame.h"
#include "tavikcan/trace/writer.h"

namespace tavikcan::trace {

struct ConversionOptions {
    bool candumpDirection = true;  // WriterOptions::candumpDirection
};

struct Conversion {
    TraceInfo source;    // what the reader learnt: absolute times, start, skipped events
    WriteReport target;  // what the writer wrote and could not hold
};

// Reads all of `in` as `from` and writes it onto `out` as `to`, keeping the source's
// start time and whether its times are absolute. ParseError for a line of `in` that
// cannot be read, or whose frame `to` cannot hold (a time beyond its digits, say): what
// was written until then is a part of the file only.
Conversion Convert(Format from, std::istream& in, Format to, std::ostream& out,
                   const ConversionOptions& options = {});

}  // namespace tavikcan::trace
