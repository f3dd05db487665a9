// One frame of a trace file, whatever the file's format, and what a reader knows about
// the file as a whole. Plain data: the readers fill it, the writers take it, the
// programs replay or convert it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavikcan::trace {

enum class Direction {
    kUnknown,  // the file does not say (a candump log without python-can's suffix)
    kRx,       // received from the bus
    kTx,       // sent by the recording host
};

// The error class of an error frame whose file gives no details (a Vector ASC ErrorFrame,
// a PEAK TRC ER line): SocketCAN's CAN_ERR_BUSERROR, as candump logs it.
inline constexpr std::uint32_t kBusErrorClass = 0x00000080;

// A classic CAN frame (CAN FD is not read), or an error frame.
struct Frame {
    // Microseconds: since the epoch (UTC) when the trace's times are absolute
    // (TraceInfo::absolute), else since the recording's own start.
    std::int64_t timeMicros = 0;
    // The interface or channel as the file names it: "can0" in a candump log, the channel
    // number ("1", counted from 1) in Vector ASC and PEAK TRC.
    std::string channel;
    std::uint32_t id = 0;  // 11 bits, or 29 with `extended`; an error frame's class
    bool extended = false;
    bool remote = false;  // a remote request: `dlc` is the length asked for, no data
    // An error frame: `id` is its SocketCAN error class (CAN_ERR_* bits, kBusErrorClass
    // where the file tells no details), `data` the details of a candump log.
    bool error = false;
    std::uint8_t dlc = 0;                // 0..8
    std::array<std::uint8_t, 8> data{};  // bytes beyond dlc, and a remote frame's, are 0
    Direction direction = Direction::kUnknown;
    // The line of the file the frame came from (1-based); 0 for a frame made elsewhere.
    std::size_t line = 0;

    // Everything but the line: the same frame read from two files compares equal.
    bool SameAs(const Frame& other) const;
};

// What a reader learnt about the file besides its frames.
struct TraceInfo {
    // The frames' times are since the epoch: a candump log, an ASC file with a date, a
    // TRC file with a start time. Otherwise they count from the recording's start.
    bool absolute = false;
    // The recording's start as the file states it (ASC date or trigger block, TRC
    // $STARTTIME), in microseconds since the epoch; none where the file has none.
    std::optional<std::int64_t> start;
    // Event lines that carry no frame and were left out, by kind ("statistics", "chip
    // status", "transmit requests", ...), in the order each kind first came.
    struct Skipped {
        std::string kind;
        std::uint64_t count = 0;
        std::size_t firstLine = 0;
    };
    std::vector<Skipped> skipped;

    std::uint64_t SkippedCount() const;
    void CountSkipped(const std::string& kind, std::size_t line);
};

}  // namespace tavikcan::trace
