/// \file
/// How long the LSS master waits for slaves, and CiA 305's bit timing table 0.
///
/// CiA 305 gives a slave no time limit for its answer. Slaves handle LSS in their main
/// loop, which on common devices runs every 1 to 10 ms, and masters in the field use 10
/// to 100 ms per step. Here the round trip also crosses the bridge's TCP path (host,
/// network, bridge, bus, and back), a few milliseconds on a LAN, and an LSS frame (0x7E4,
/// 0x7E5) has about the lowest priority on the bus, so it may wait behind other frames.
/// The default step time-out is therefore 25 ms (a slave's loop plus the bridge's path,
/// with room to spare) plus four worst-case 8-byte frame times at the bus's bit rate
/// (request and answer, each behind one frame of higher priority): 30 ms at 125 kbit/s,
/// 79 ms at 10 kbit/s, and 80 ms when the rate is not known (about the slowest rate of the
/// table). A step that nobody answers costs the whole time-out, so fastscan's time is
/// mostly these waits; a slower slave or a long network path wants a longer one (the
/// tool's --step-timeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The time-outs of LSS: how long silence takes to mean something. Silence is an answer
/// in LSS (a scan step, "no slave"), so these set what a service costs.
struct LssTimeouts {
    /// A step of fastscan or slowscan: how long silence takes to mean "every slave still
    /// in the scan has this bit 1" (or "none in this half").
    std::chrono::milliseconds step{80};
    /// A confirmed service (switch selective, configure, inquire), and the opening wait
    /// of a scan or an identify (the fastscan reset, the first range of slowscan, the
    /// listening window of identify), whose silence means "no slave at all" and ends the
    /// service: a slave that exists answers at once, so this long wait only costs when
    /// none does, once per service.
    std::chrono::milliseconds answer{250};
    /// Store configuration: slaves write non-volatile memory first, which takes longer.
    std::chrono::milliseconds store{1000};
};

/// The defaults for a bus at `bitRate` bit/s: 0 for an untimed bus (a simulator that
/// keeps no time), none when the rate is not known.
LssTimeouts DefaultLssTimeouts(std::optional<std::uint32_t> bitRate);
/// The step time-out of the defaults alone.
std::chrono::milliseconds DefaultStepTimeout(std::optional<std::uint32_t> bitRate);

/// Table 0 of configure bit timing: index 0 = 1000 kbit/s, 1 = 800, 2 = 500, 3 = 250,
/// 4 = 125, 6 = 50, 7 = 20, 8 = 10 (5 is reserved, 9 is automatic detection). The index
/// of `bitRate` bit/s, none for a rate not in the table.
std::optional<std::uint8_t> BitTimingIndexOf(std::uint32_t bitRate);
/// The rate of `index` in bit/s; none for 5, 9 and indexes past the table.
std::optional<std::uint32_t> BitRateOfTimingIndex(std::uint8_t index);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
