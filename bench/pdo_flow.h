// Driving PDOs through the notification path, and through the baseline: the same
// producer and consumer joined by a blocking lock-free queue.
//
// The producer thread fires notifications of `batch` PDOs as fast as it can, but
// keeps at most `window` PDOs fired and not yet delivered, so that the queue between
// the two threads stays bounded and latency measures the path rather than a backlog
// that grows without end. Paced runs fire one notification every `periodNs`
// (spinning on the clock, so the pace holds to well under a microsecond); a window of
// 1 with no pace is the ping-pong: one PDO in flight, the next fired once it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavikcan_bench {

struct FlowResult {
    double seconds = 0;             // from the first fire to the last delivery
    std::uint64_t delivered = 0;    // PDOs that reached the subscriber
    std::uint64_t nullEntries = 0;  // announced PDOs the driver no longer had
    // Fetch-to-subscriber latency of each delivery, in nanoseconds (when asked for).
    std::vector<std::int64_t> latencies;
};

/// Through the library: driver notification, forwarder, CAN_GetPDO per announced PDO,
/// conversion, queue, "Pdo Receive" thread, subscriber.
FlowResult RunLibraryFlow(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                          bool keepLatencies);

/// The library path as above, firing one notification every `periodNs` (0: at once).
FlowResult RunLibraryFlowPaced(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                               std::int64_t periodNs, bool keepLatencies);

/// The library path as above, with one pause: once `checkpoint` PDOs are fired and all
/// of them delivered, the producer thread calls `atCheckpoint` before it goes on; and
/// one notification fired every `periodNs` (0: at once).
FlowResult RunLibraryFlowWithCheckpoint(std::int32_t batch, std::uint64_t count,
                                        std::uint64_t window, bool keepLatencies,
                                        std::uint64_t checkpoint,
                                        const std::function<void()>& atCheckpoint,
                                        std::int64_t periodNs = 0);

/// Baseline: the producer fetches each PDO from the same driver entry point and
/// converts it the same way, a moodycamel BlockingConcurrentQueue carries it, and a
/// consumer thread calls the same subscriber.
FlowResult RunQueueBaseline(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                            bool keepLatencies);

/// The baseline as above, firing one notification every `periodNs` (0: at once).
FlowResult RunQueueBaselinePaced(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                                 std::int64_t periodNs, bool keepLatencies);

/// The latency at quantile q (0..1) of the recorded latencies; 0 when none.
std::int64_t Percentile(std::vector<std::int64_t> latencies, double q);

}  // namespace tavikcan_bench
