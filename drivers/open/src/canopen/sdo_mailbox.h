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
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SdoData> queued_;  // guarded by mutex_
    bool open_ = false;            // guarded by mutex_
    // Owned by the transfer: frames taken from queued_, served from takenNext_ on.
    std::vector<SdoData> taken_;
    std::size_t takenNext_ = 0;
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
