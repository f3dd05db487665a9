// Writing a trace file frame by frame, in any of the formats (format.h), as the
// references read them: python-can's can.io readers, can-utils' log2asc and asc2log.
//
// What each format holds, and so what a writer leaves out (WriteReport counts it):
// - candump log: absolute times in microseconds, the interface name (as it is; "can0" for
//   none), every kind of frame; the direction only with python-can's suffix (" R" / " T",
//   `candumpDirection`), which can-utils' log2asc reads too.
// - Vector ASC: the date of the start (to the millisecond, local time), times from it in
//   microseconds, channel numbers from 1, Rx or Tx (an unknown direction is written
//   as Rx), remote frames with their length, error frames without their details.
//   Interface names become numbers (ChannelNumbering).
// - PEAK TRC 2.1: $STARTTIME (local time), offsets in microseconds (milliseconds with
//   three decimals), bus numbers as in ASC, Rx or Tx (an unknown direction is written as
//   Rx, "-" for an error frame), DT / RR / ER lines, error frames without their details.
// Absolute times need the trace's start: WriterOptions::start, else the first frame's
// time. A frame earlier than the start (a trace out of order) is written at the start and
// counted. A relative trace gets no date (ASC) or $STARTTIME (TRC).
//
// Threading: a writer is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tavikcan/trace/format.h"
#include "tavikcan/trace/frame.h"

namespace tavikcan::trace {

struct WriterOptions {
    // The frames' times are since the epoch (TraceInfo::absolute).
    bool absolute = true;
    // The recording's start in microseconds since the epoch, for the ASC date and the
    // TRC $STARTTIME (absolute traces only); none: the first frame's time.
    std::optional<std::int64_t> start;
    // candump log: python-can's " R" / " T" after a frame whose direction is known.
    bool candumpDirection = true;
};

// What the file could not hold of the frames written so far.
struct WriteReport {
    std::uint64_t frames = 0;
    // Frames of unknown direction written as Rx (ASC, TRC), or without a direction
    // (candump log with candumpDirection off, for frames whose direction was known).
    std::uint64_t directionLost = 0;
    // Frames before the start, written at the start (ASC, TRC).
    std::uint64_t movedToStart = 0;
    // Error frames whose details (SocketCAN class and data) the format cannot hold.
    std::uint64_t errorDetailsLost = 0;
    // How channel names became numbers ("can1" -> "2"; Convert adds "1" -> "can0"), in
    // the order they first came; names written as they are do not show.
    std::vector<std::pair<std::string, std::string>> channels;
};

class Writer {
  public:
    virtual ~Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes one frame (a header first, before the first one). std::invalid_argument for
    // a frame the format cannot hold, with nothing of it written: a DLC above 8, an
    // identifier beyond its bits, a time beyond the format's digits (12 of seconds; TRC:
    // of milliseconds), a start outside the years 1..9999 (ASC, TRC).
    virtual void Write(const Frame& frame) = 0;
    // Writes what ends the file (and the header of a file without frames); flushes. Only
    // the first call counts; no Write after it.
    virtual void Finish() = 0;
    const WriteReport& Report() const { return report_; }

  protected:
    Writer() = default;
    WriteReport report_;
};

// A writer of `format` onto `out`, which must outlive it. Lines end in LF (TRC: CR LF,
// as PEAK's tools write it); open files in binary mode.
std::unique_ptr<Writer> MakeWriter(Format format, std::ostream& out, WriterOptions options = {});

}  // namespace tavikcan::trace
