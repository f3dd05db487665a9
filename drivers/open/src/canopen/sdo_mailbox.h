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
//
// On a real bus an answer takes at least two frames' time (the request's and its own:
// about 250 us at 1 Mbit/s), longer than that spin, and a segmented transfer waits for
// one answer per 7 bytes. Sleeping through each of them costs every segment a hand-over
// from the reader to a sleeping thread, some 40 us on a loaded machine, a sixth of a
// segment at 1 Mbit/s. So the mailbox keeps how long the last few answers took
// (Pace::kAnswer waits only). The quickest of them is when the next is due at the
// earliest: the bus's frame times set a floor that stray delays only add to. While that
// floor lies between the long spin and kPredictLimit, the transfer waits up to the
// floor plus the long spin awake, yielding its core between two looks at the flag, and
// only then sleeps. That keeps a core busy while a segmented transfer runs on a fast
// bus, but gives it to any thread that is ready to run: a plain spin there starved the
// threads that bring the answer on a loaded machine and took twice as long. On a slow
// bus (125 kbit/s: 2 ms per answer) the hand-over is a small part of a segment and the
// transfer sleeps as before. (A timed sleep until just before the answer is due did not
// help either: it wakes some 70 us late, and the thread still hands its core over.)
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
    // What the transfer does with the frame it waits for.
    enum class Pace {
        // Replies at once (the next request, segment or sub-block): the frame's latency
        // is the transfer's, and it is what the mailbox learns.
        kAnswer,
        // Only collects it: a block upload's segments, which come back to back.
        kBurst,
    };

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
    Wait Next(std::chrono::milliseconds timeout, const BridgeLink& link, SdoData& out,
              Pace pace = Pace::kAnswer);
    // Wakes a waiter so that it looks at the link again.
    void Wake();

  private:
    // A whole block-transfer sub-block (127 segments) must fit, with room to spare.
    static constexpr std::size_t kCapacity = 512;
    // The spin window: long enough for a loopback round trip through a busy machine,
    // short enough that a waiter gives its core back soon.
    static constexpr std::chrono::microseconds kLongSpin{150};
    static constexpr std::chrono::microseconds kShortSpin{5};
    // Answers slower than this are slept for (a bus at 125 kbit/s, a busy node): the
    // spin would cost more than the wake-up it saves is worth.
    static constexpr std::chrono::microseconds kPredictLimit{1000};

    // Spins until something is queued, the link is down or `window` has passed; true
    // when a frame was queued.
    bool SpinFor(std::chrono::microseconds window, const BridgeLink& link) const;
    // As SpinFor, but gives the core to any other thread that is ready to run between
    // two looks: a long spin must not starve the threads that bring the answer.
    bool YieldFor(std::chrono::microseconds window, const BridgeLink& link) const;
    // How long the next wait spins before it sleeps.
    std::chrono::microseconds SpinWindow(Pace pace) const;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SdoData> queued_;  // guarded by mutex_
    bool open_ = false;            // guarded by mutex_
    // Set by Post when queued_ goes non-empty, cleared when the transfer takes it: the
    // flag the spinning transfer watches without the lock.
    std::atomic<bool> ready_{false};
    // Owned by the transfer: how long the next wait spins.
    std::chrono::microseconds spinWindow_ = kLongSpin;
    // Owned by the transfer: how long the last answers (Pace::kAnswer) took, a ring;
    // emptied by a time-out.
    static constexpr std::size_t kLatencies = 8;
    std::array<std::chrono::steady_clock::duration, kLatencies> latencies_{};
    std::size_t latencyCount_ = 0;
    std::size_t latencyNext_ = 0;
    // Owned by the transfer: frames taken from queued_, served from takenNext_ on.
    std::vector<SdoData> taken_;
    std::size_t takenNext_ = 0;
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
