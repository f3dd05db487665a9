// Where SDO responses of one node wait for the transfer that asked for them.
//
// The reader thread posts every frame from 0x580+N while a transfer to node N is
// open; the transfer (on a host thread) takes them in order. Transfers to one node
// are serialised by `transferLock`; transfers to different nodes use different
// mailboxes and really overlap on the bus.
//
// Frames come in batches (all of one socket read) and leave in batches: the reader
// appends a batch under one lock with one wake-up, and the transfer takes everything
// queued at once and then serves its next frames without the lock. A block-transfer
// sub-block thus costs a few lock round trips instead of one per segment.
//
// A transfer that finds nothing queued first spins for a few microseconds on a flag
// the reader sets, and only then sleeps on the condition variable. A node on the
// loopback bridge answers within that window, so the answer costs one wake-up (the
// reader's, out of poll) instead of two (the reader's, then the transfer's). The
// window adapts per mailbox: after an answer that took longer than the longest spin,
// or a time-out, the next waits spin only briefly, so that a slow bus does not burn a
// core; a fast answer restores the full window.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavikcan::open_driver {

class BridgeLink;

namespace canopen {

using SdoData = std::array<std::uint8_t, 8>;

class SdoMailbox {
  public:
    enum class Wait { kFrame, kTimeout, kLinkDown };

    // Held for a whole transfer to this node.
    std::mutex transferLock;
    // Set after the node answered a block request with "unknown command" (or not at
    // all): later transfers go straight to the expedited/segmented protocol.
    std::atomic<bool> blockUnsupported{false};

    // Open, Close and Next: only by the holder of `transferLock`.
    // Clears what an earlier transfer left (stale responses) and starts collecting.
    void Open();
    void Close();
    // Reader thread: frames of this node's SDO server channel (DLC padded to 8), in
    // the order they came.
    void Post(const SdoData* frames, std::size_t count);
    // Next frame, waiting up to `timeout` for one; kLinkDown as soon as `link` is down.
    Wait Next(std::chrono::milliseconds timeout, const BridgeLink& link, SdoData& out);
    // Wakes a waiter so that it looks at the link again.
    void Wake();

  private:
    // A whole block-transfer sub-block (127 segments) must fit, with room to spare.
    static constexpr std::size_t kCapacity = 512;
    // The spin window: long enough for a loopback round trip through a busy machine,
    // short enough that a waiter gives its core back soon.
    static constexpr std::chrono::microseconds kLongSpin{150};
    static constexpr std::chrono::microseconds kShortSpin{5};

    // Spins until something is queued, the link is down or `window` has passed; true
    // when a frame was queued.
    bool SpinFor(std::chrono::microseconds window, const BridgeLink& link) const;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SdoData> queued_;  // guarded by mutex_
    bool open_ = false;            // guarded by mutex_
    // Set by Post when queued_ goes non-empty, cleared when the transfer takes it: the
    // flag the spinning transfer watches without the lock.
    std::atomic<bool> ready_{false};
    // Owned by the transfer: how long the next wait spins.
    std::chrono::microseconds spinWindow_ = kLongSpin;
    // Owned by the transfer: frames taken from queued_, served from takenNext_ on.
    std::vector<SdoData> taken_;
    std::size_t takenNext_ = 0;
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
