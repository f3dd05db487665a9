#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "bus/bus_item.h"

namespace tavikcan::sim {

// The frames waiting for a timed bus. Every sender (a client connection, a node, the
// outside world of InjectFrame) has a transmit queue of its own, first in first out, as a
// CAN controller with one transmit buffer has: a sender's frames go out in the order it
// sent them. When the bus is free, the frames at the heads of the queues that are waiting
// arbitrate, and the lowest identifier wins, as on a real bus. Not thread-safe: the bus
// keeps it under its lock.
class ArbitrationQueue {
  public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        BusItem item;
        Clock::time_point arrival;  // when it reached the bus (after a frame delay, if any)
        std::uint64_t seq = 0;      // submission order over the whole bus
    };

    void Push(Entry entry);
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    // The next transmission on a bus that became free at `free_at`, decided at `now`
    // (`now` >= `free_at`): the lowest identifier among the heads that had arrived by
    // `free_at`; if none had, the first head to arrive after it (lowest identifier among
    // those arriving at that same instant), if it has arrived by `now`. Error reports take
    // precedence over frames. Removes and returns it with its start time; nothing when no
    // frame can start by `now`.
    std::optional<std::pair<Entry, Clock::time_point>> PopNext(Clock::time_point free_at,
                                                               Clock::time_point now);
    // The earliest arrival among the heads (what the bus waits for when it is idle).
    std::optional<Clock::time_point> EarliestArrival() const;
    // The lowest submission number waiting (a sender's head has its lowest).
    std::optional<std::uint64_t> LowestSeq() const;
    // Everything, in submission order; the queue is empty afterwards.
    std::vector<Entry> TakeAll();
    void Clear();

    // The order in which frames win arbitration: the bits of the arbitration field as
    // they go out (identifier, then RTR for standard frames; base identifier, SRR, IDE,
    // extension, RTR for extended ones), dominant (0) first. A standard frame beats an
    // extended one with the same base identifier, a data frame the remote frame of its
    // identifier.
    static std::uint64_t ArbitrationKey(const BusItem& item);

  private:
    std::map<SenderKey, std::deque<Entry>> senders_;  // no empty queue kept
    std::size_t size_ = 0;
};

}  // namespace tavikcan::sim
