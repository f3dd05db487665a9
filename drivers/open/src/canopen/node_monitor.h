// What the bus shows about the nodes: which ones have been seen, and the state each
// one last reported in a heartbeat, boot-up message or node-guarding reply.
//
// Threading: the reader thread feeds frames in; host threads read and wait. One lock
// guards the table; nothing is called under it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "can_frame.h"

namespace tavikcan::open_driver {

class BridgeLink;

namespace canopen {

class NodeMonitor {
  public:
    using Clock = std::chrono::steady_clock;

    struct StateReport {
        bool known = false;
        std::uint8_t state = 0;
        std::uint64_t sequence = 0;             // counts state reports of this node
        std::uint64_t activity = 0;             // counts every frame of this node
        bool fresh = false;                     // reported after the last NMT command, recently
        std::chrono::milliseconds interval{0};  // between the last two reports; 0 unknown
    };

    // Forgets everything (a new connection, maybe to another bus).
    void Reset();
    // Reader thread: every received frame, a batch at a time (one lock, one wake-up).
    void OnFrames(const CanFrame* frames, std::size_t count);
    // The driver sent an NMT command to `node` (0: all): earlier reports are outdated.
    void OnNmtCommand(std::uint8_t node);
    void FillTable(std::uint8_t table[128]);
    StateReport Report(std::uint8_t node);
    // Waits until node `node` has sent more than `activity` frames (or more than
    // `sequence` state reports, when `stateOnly`), the deadline passed, or the link is
    // down. True when it did.
    bool WaitFor(std::uint8_t node, std::uint64_t count, bool stateOnly, Clock::time_point deadline,
                 BridgeLink& link);
    // Wakes waiters so that they look at the link again.
    void WakeAll();

    // The node whose own frame this is (heartbeat, EMCY, TPDO, SDO response), or 0.
    static std::uint8_t SourceNode(const CanFrame& frame);

  private:
    struct Entry {
        bool detected = false;
        bool known = false;
        std::uint8_t state = 0;
        std::uint64_t sequence = 0;
        std::uint64_t activity = 0;
        Clock::time_point reportedAt{};
        Clock::time_point previousReportAt{};
        Clock::time_point commandAt{};
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::array<Entry, 128> nodes_{};
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
