/// \file
/// What an LssMaster sent and waited for since it was made, so that a caller (the
/// benchmark) can set the time taken against what the bus and the time-outs demand.
/// Plain data.
#pragma once

#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What an LSS service cost on the bus, by kind of exchange, so that a host can tell
/// where the time went (the silent waits dominate).
struct LssStatistics {
    /// Requests a slave answered: each took one request and one answer frame on the bus.
    std::uint64_t answeredRequests = 0;
    /// Scan steps whose wait ended in silence: each took one request frame and a whole
    /// step time-out.
    std::uint64_t silentSteps = 0;
    /// Waits with the answer time-out that ended in silence: a confirmed service nobody
    /// answered, or the opening wait of a scan (the fastscan reset that tells there is
    /// no unconfigured node left, the first range of slowscan). Each took one request
    /// frame and a whole answer time-out (the store time-out for store configuration).
    std::uint64_t failedWaits = 0;
    /// Requests that expect no answer (switch state global, activate bit timing, the
    /// leading requests of identify remote slave): one frame each.
    std::uint64_t unansweredRequests = 0;
    /// Listening windows that ran to their end because every answer counts (identify):
    /// each lasted the answer time-out.
    std::uint64_t listeningWindows = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
