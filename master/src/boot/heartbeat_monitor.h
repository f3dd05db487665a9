// The boot's view of the heartbeats and boot-ups on the bus (frames 0x700 + node id, of
// every node id 1..127: a node the network does not list is an error of its own), taken
// from a FramePort by a receiving thread of its own and kept per node: how many boot-ups
// and heartbeats came, the last one's time and NMT state.
//
// Threading: the receiving thread ("boot heartbeats") updates the records under the
// monitor's lock and wakes the waiters; it calls nothing else. Every other member is for
// host threads (never the library's "Pdo Receive"), several at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tavikcan/master/frame_port.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

class HeartbeatMonitor {
  public:
    using Clock = std::chrono::steady_clock;

    struct Record {
        std::uint64_t bootUps = 0;     // frames with state 0x00
        std::uint64_t heartbeats = 0;  // frames with any other state
        Clock::time_point last{};      // of the last frame of either kind
        std::uint8_t lastState = 0xFF;
    };

    // `nodes`: those waited for (WaitFor); every other node's frames are kept as well.
    HeartbeatMonitor(Interop::TavikCanInterface& can, const std::vector<std::uint8_t>& nodes);
    ~HeartbeatMonitor();

    HeartbeatMonitor(const HeartbeatMonitor&) = delete;
    HeartbeatMonitor& operator=(const HeartbeatMonitor&) = delete;

    FramePort& Port() { return port_; }

    Record Snapshot(std::uint8_t node) const;
    // Every node id a boot-up or heartbeat came from, in ascending order.
    std::vector<std::uint8_t> NodesHeard() const;
    // Waits until `done` holds for the node's record or the deadline passes; whether it
    // held. `done` runs under the monitor's lock: it must only look at the record.
    bool WaitFor(std::uint8_t node, Clock::time_point deadline,
                 const std::function<bool(const Record&)>& done) const;
    // Increases with every frame taken; WaitForChange waits for it to pass `seen`, for
    // the deadline or for Wake.
    std::uint64_t Version() const;
    void WaitForChange(std::uint64_t seen, Clock::time_point deadline) const;
    // Wakes every WaitForChange (the watch ending).
    void Wake();

  private:
    void ReceiveLoop();

    FramePort port_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::uint8_t, Record> records_;
    std::uint64_t version_ = 0;
    std::uint64_t wakes_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread receiver_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
