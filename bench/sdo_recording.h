// The frames of one SDO transfer as the simulator's bus carried them, both directions,
// recorded by a frame observer between two marker reads.
//
// A transfer may end with a frame of the client's that the node does not answer (the
// end of a block upload), which may still be on its way when the client's call returns.
// So an expedited read of 0x1000:00, a marker, goes before and after the transfer, and
// the recording is what the bus carried between the two markers' answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "frame_replay.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan_bench {

/// The node's answer to an expedited read of 0x1000:00 on the answer channel `answerId`.
bool IsMarkerAnswer(const RecordedFrame& frame, std::uint32_t answerId);

/// Calls `marker`, `transfer` and `marker` again on the calling thread, each a whole
/// SDO call of the client (a library read or write, say), and returns the frames of the
/// node's SDO channel (`requestId`, `answerId`) that the bus carried for `transfer`
/// alone. `transferIsExpeditedRead` says that the transfer is itself a read of
/// 0x1000:00 and so looks like a marker. Throws std::runtime_error when the markers'
/// answers do not show up within `timeout`; exceptions of the calls pass through. The
/// observer is gone when it returns.
std::vector<RecordedFrame> RecordBetweenMarkers(tavikcan::sim::Simulator& simulator,
                                                std::uint32_t requestId, std::uint32_t answerId,
                                                const std::function<void()>& marker,
                                                const std::function<void()>& transfer,
                                                bool transferIsExpeditedRead,
                                                std::chrono::milliseconds timeout);

}  // namespace tavikcan_bench
