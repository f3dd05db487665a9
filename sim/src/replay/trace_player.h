#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bus/bus.h"
#include "core/logger.h"
#include "tavikcan/sim/replay.h"

namespace tavikcan::sim {

// Plays frames into the bus from a thread of its own ("sim-replay"), each at its time
// from the start of the pass (a fixed grid: late wake-ups never add up), as a sender of
// its own: its frames wait for the bus in its own transmit queue, like a node's, and
// reach every client and node. It keeps no more than kInFlight frames waiting, so that a
// bus slower than the trace (a timed bus at a lower rate, a frame delay) makes the replay
// wait instead of refusing frames. It logs the end of each pass.
//
// Threading: Start and Stop from one thread at a time, never from the player's own; the
// status from any thread. The player calls the bus and the logger only.
class TracePlayer {
  public:
    // Why 512: half of a sender's transmit queue (Bus::kMaxQueuedPerSender), however many
    // frames the error reports of the same replay hold in theirs.
    static constexpr std::size_t kInFlight = 512;

    TracePlayer(std::shared_ptr<Bus> bus, std::shared_ptr<Logger> logger,
                std::vector<ReplayFrame> frames, ReplayOptions options);
    ~TracePlayer();  // Stop()
    TracePlayer(const TracePlayer&) = delete;
    TracePlayer& operator=(const TracePlayer&) = delete;

    void Start();
    // Ends the playing where it is and joins the thread. Idempotent.
    void Stop();

    ReplayStatus Status() const;
    bool WaitForPasses(std::uint64_t passes, std::chrono::milliseconds timeout) const;

  private:
    using Clock = std::chrono::steady_clock;

    void Run();
    // Waits until `deadline`; false when stopped first.
    bool SleepUntil(Clock::time_point deadline);
    // Waits until fewer than kInFlight of the player's items are on their way; false when
    // stopped first.
    bool WaitForRoom();

    const std::shared_ptr<Bus> bus_;
    const std::shared_ptr<Logger> logger_;
    std::vector<ReplayFrame> frames_;  // times made not to decrease
    const ReplayOptions options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    ReplayStatus status_;
    // The bus's submission count after each of the player's items still on its way: when
    // the bus is done with that many items, the item is through.
    std::vector<std::uint64_t> tickets_;  // player thread only
    std::size_t oldest_ = 0;              // player thread only
    std::thread thread_;
};

}  // namespace tavikcan::sim
