// What an LssMaster sent and waited for since it was made, so that a caller (the
// benchmark) can set the time taken against what the bus and the time-outs demand.
// Plain data.
#pragma once

#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Master {

struct LssStatistics {
    // Requests a slave answered: each took one request and one answer frame on the bus.
    std::uint64_t answeredRequests = 0;
    // Requests whose wait ended in silence: each took one request frame and a whole
    // time-out (the step time-out for scan steps; the other time-outs are counted in
    // failedWaits).
    std::uint64_t silentSteps = 0;
    // Waits for a confirmed service that ended in silence.
    std::uint64_t failedWaits = 0;
    // Requests that expect no answer (switch state global, activate bit timing, the
    // leading requests of identify remote slave): one frame each.
    std::uint64_t unansweredRequests = 0;
    // Listening windows that ran to their end because every answer counts (identify).
    std::uint64_t listeningWindows = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
