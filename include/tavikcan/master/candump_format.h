/// \file
/// CAN frames as can-utils' candump shows and logs them, so that what `tavikcan monitor`
/// writes, and the trace a front end downloads, reads like candump on screen and works with
/// canplayer and log2asc as a file. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// A frame as the candump formats take it: identifier, flags and the bytes (viewed).
struct CanFrameView {
    std::uint32_t id = 0;                ///< 11 or 29 bits
    bool extended = false;               ///< 29-bit identifier
    bool remote = false;                 ///< a remote (RTR) frame
    std::span<const std::uint8_t> data;  ///< 0..8 bytes
};

/// A COB-ID as the library gives it (bit 29 or a value above 0x7FF marks 29 bits) as
/// the frame's identifier.
CanFrameView FrameOfCobId(std::uint32_t cobId, std::span<const std::uint8_t> data);
/// A captured frame; a remote frame shows its length, not its (absent) bytes. The view
/// points into `frame`.
CanFrameView FrameViewOf(const BusFrame& frame);
/// A bus error as candump shows and logs an error frame: the error class with the error
/// flag as its identifier and 8 data bytes, which the bridge does not pass on (zero).
CanFrameView ErrorFrameView(std::uint32_t errorClass);

/// Microseconds as "1700000000.123456" (`wideSeconds`: ten digits of seconds, as candump
/// gives the time since the epoch) or "000.012345" (three digits, as for its relative
/// times). Negative values count as 0.
std::string SecondsText(std::int64_t micros, bool wideSeconds);

/// The log file line, without the line break: "(1700000000.123456) can0 185#0102".
/// The identifier has 3 upper-case hex digits (8 for 29 bits), the data 2 per byte; a
/// remote frame is "123#R".
std::string CandumpLogLine(std::int64_t microsSinceEpoch, const std::string& bus,
                           const CanFrameView& frame);
/// The same written over `line`, whose buffer it reuses: for a trace that keeps a line of
/// every frame of a full bus.
void WriteCandumpLogLine(std::string& line, std::int64_t microsSinceEpoch, const std::string& bus,
                         const CanFrameView& frame);

/// The screen line, without time stamp and line break: "  can0  185   [2]  01 02";
/// a remote frame shows "remote request" for its data.
std::string CandumpScreenLine(const std::string& bus, const CanFrameView& frame);
/// The same padded as if the frame had 8 data bytes, so that what follows it lines up.
std::string AlignedScreenLine(const std::string& bus, const CanFrameView& frame);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
