// Reading a trace file frame by frame, in any of the formats (format.h).
//
// A reader stops at the first line it cannot read: Next raises ParseError with the line
// number and the reason, and the frames before it have been handed out. Nothing is ever
// skipped silently: empty lines, comments and header lines are read as such, event lines
// that carry no frame (statistics, chip status, ...) are counted in TraceInfo::skipped,
// and anything else is an error. CAN FD frames are refused (classic CAN only).
//
// What each reader takes:
// - candump log: "(SECONDS.FRACTION) IFACE ID#DATA", ID 3 hex digits (11 bits) or 8 (29
//   bits, with SocketCAN's error flag 0x20000000 for an error frame), DATA hex byte
//   pairs (cansend's '.' between bytes allowed), "ID#R" or "ID#R4" for a remote frame;
//   python-can's trailing " R" / " T" for the direction; '#' comment lines. Times are
//   absolute (seconds since the epoch).
// - Vector ASC: the header lines (date, "base hex|dec  timestamps absolute|relative",
//   "[no] internal events logged", // comments), Begin/End Triggerblock, frame lines
//   "TIME CHANNEL ID[x] Rx|Tx d DLC BYTES" (Vector's "Length = ..." fields after the
//   bytes allowed) and "... r [DLC]", "TIME CHANNEL ErrorFrame". Statistics, chip
//   status, transmit requests (TxRq) and other events are skipped and counted. Times are
//   absolute from the date (the trigger block's where it has one, in local time), else
//   relative; "timestamps relative" (each from the one before) is summed up.
// - PEAK TRC 2.1: ";$FILEVERSION=2.1", ";$STARTTIME=DAYS.FRACTION" (days since
//   1899-12-30, local time), ";$COLUMNS=..." (any order of N,O,T,B,I,d,R,L,l,D, D last),
//   ';' comments (a file without the direction column d holds received frames); types
//   DT (data), RR (remote), ER (error frame, its bytes not kept);
//   ST, EC and EV skipped and counted; FD, FB, FE, BI refused. Times are absolute from
//   $STARTTIME, else relative.
//
// Threading: a reader is used from one thread at a time.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <vector>

#include "tavikcan/trace/format.h"
#include "tavikcan/trace/frame.h"
#include "tavikcan/trace/parse_error.h"

namespace tavikcan::trace {

class Reader {
  public:
    virtual ~Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next frame into `frame`; false at the end of the file. ParseError for a line
    // that cannot be read (the reader is done then), std::ios_base::failure when the
    // stream fails.
    virtual bool Next(Frame& frame) = 0;
    // `absolute` and `start` hold once the first frame is read (or the end reached);
    // `skipped` grows as the reader goes.
    const TraceInfo& Info() const { return info_; }

  protected:
    Reader() = default;
    TraceInfo info_;
};

// A reader of `format` over `in`, which must outlive it. Lines end in LF or CR LF.
std::unique_ptr<Reader> MakeReader(Format format, std::istream& in);

// Every frame of a whole trace, and what the reader learnt.
struct Trace {
    TraceInfo info;
    std::vector<Frame> frames;
};
// Reads all of `in` (ParseError as Next).
Trace ReadAll(Format format, std::istream& in);

}  // namespace tavikcan::trace
