// Where SDO responses of one node wait for the transfer that asked for them.
//
// Whoever reads the connection (the reader thread, or a transfer that leads: see
// bridge_link.h) posts every frame from 0x580+N while a transfer to node N is open; the
// transfer (on a host thread) takes them in order. Transfers to one node are serialised
// by `transferLock`; transfers to different nodes use different mailboxes and really
// overlap on the bus.
//
// Frames come in batches (all of one socket read) and leave in batches: the poster
// appends a batch under one lock with one wake-up, and the transfer takes everything
// queued at once and then serves its next frames without the lock. A block-transfer
// sub-block thus costs a few lock round trips instead of one per segment.
//
// A transfer that finds nothing queued reads the connection itself (it leads) until its
// frame is queued: the answer wakes it out of its own poll, with no hand-over from the
// reader thread and no core kept busy while the node takes its time. Only while another
// thread reads does it sleep on the condition variable until that thread posts its frame
// (a transfer to another node leads; the reader thread holds the reading only for as long
// as it hands on a read, which the transfer waits out, yielding).
//
// A transfer may be cancelled from any thread (TavikCANOpen_CancelSdo): its waits end at
// once with kCancelled, the current one and every later one, until the mailbox closes.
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
    enum class Wait { kFrame, kTimeout, kLinkDown, kCancelled };
    // What the mailbox is opened for.
    enum class Use {
        kTransfer,  // a CAN_SDORead/CAN_SDOWrite: Cancel ends it
        kProbe,     // CAN_FindNode's probe: only collects (nobody takes the frames)
    };

    // Held for a whole transfer to this node.
    std::mutex transferLock;
    // Set after the node answered a block request with "unknown command" (or not at
    // all): later transfers go straight to the expedited/segmented protocol.
    std::atomic<bool> blockUnsupported{false};

    // Open, Close and Next: only by the holder of `transferLock`.
    // Clears what an earlier transfer left (stale responses) and starts collecting.
    void Open(Use use);
    void Close();
    // The reading thread: frames of this node's SDO server channel (DLC padded to 8), in
    // the order they came.
    void Post(const SdoData* frames, std::size_t count);
    // Next frame, waiting up to `timeout` for one, reading the connection meanwhile when
    // nobody else does; kLinkDown as soon as `link` is down, kCancelled once the
    // transfer is cancelled.
    Wait Next(std::chrono::milliseconds timeout, BridgeLink& link, SdoData& out);
    // Wakes a waiter so that it looks at the link again.
    void Wake();
    // Any thread: cancels the transfer that is open now (Use::kTransfer). False, and
    // nothing changes, when none is open. `link` is the connection to wake a leading
    // waiter on.
    bool Cancel(BridgeLink& link);

  private:
    // A whole block-transfer sub-block (127 segments) must fit, with room to spare.
    static constexpr std::size_t kCapacity = 512;
    // A leader's longest single wait in poll: it looks at the clock at least this often.
    static constexpr std::chrono::milliseconds kLeadSlice{100};

    // Moves what is queued to taken_ (without waiting); true when there was something.
    bool TakeQueued();
    // Leads until a frame is queued, the transfer is cancelled, the link is down or
    // `deadline` has passed.
    void Lead(BridgeLink& link, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SdoData> queued_;  // guarded by mutex_
    bool open_ = false;            // guarded by mutex_
    bool transfer_ = false;        // guarded by mutex_: open for Use::kTransfer
    // Set by Post when queued_ goes non-empty, cleared when the transfer takes it: the
    // flag a leading transfer looks at after each read, without the lock.
    std::atomic<bool> ready_{false};
    // Set by Cancel (under mutex_), cleared by Open and Close.
    std::atomic<bool> cancelled_{false};
    // Owned by the transfer: frames taken from queued_, served from takenNext_ on.
    std::vector<SdoData> taken_;
    std::size_t takenNext_ = 0;
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
