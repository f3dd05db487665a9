// The buffer behind the capture export (TavikCANOpen_StartCapture, ReadCapture,
// StopCapture in results.h): every frame the bridge delivers and every frame the driver
// writes, as records in one bounded ring that the host drains.
//
// A full ring drops the newest frame and counts it: the producers (the thread that reads
// the bridge, host threads that write to it) never wait for the host. The next record
// kept carries how many were lost just before it.
//
// Threading: every member may be called from any thread. Producers check Active() (one
// relaxed load) before they build anything, so that a driver nobody captures from pays
// nothing more. One lock guards the ring; it is held for copying only, never while
// anything else is called, and it is taken inside the driver's link lock (Start), never
// the other way round.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "can_frame.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver::capture {

class CaptureBuffer {
  public:
    // Starts a capture of the connection to `bridge` (IPv4, host order) into `ring`,
    // which the caller has sized (allocation stays outside every lock). FAILED while a
    // capture runs; SUCCESS otherwise (what an ended capture left is dropped).
    std::int32_t Start(std::uint32_t bridge, std::vector<TAVIKCAN_CAPTURE_RECORD>&& ring);
    // Ends the capture and frees the ring; waiting reads return FAILED. FAILED when none
    // was started, NOT_CONNECTED for another bridge.
    std::int32_t Stop(std::uint32_t bridge);
    // The connection the capture belongs to has ended for `reason` (NOT_CONNECTED,
    // CONNECTION_LOST): waiting reads return; what is buffered can still be read.
    void End(std::int32_t reason);

    bool Active() const { return active_.load(std::memory_order_relaxed); }

    // Frames read from the bridge, in the order they came; `hostMicros` stands in for
    // the time stamp of those without one.
    void OnReceived(const CanFrame* frames, std::size_t count, std::int64_t hostMicros);
    // Frames about to be written to the bridge (the caller serialises the writes, so
    // that this order is theirs), stamped `hostMicros`.
    void OnSent(const CanFrame* frames, std::size_t count, std::int64_t hostMicros);
    void OnBusError(std::uint32_t errorClass, std::int64_t timeMicros, std::int64_t hostMicros);

    // TavikCANOpen_ReadCapture, its arguments checked by the caller.
    std::int32_t Read(std::uint32_t bridge, TAVIKCAN_CAPTURE_RECORD* records, std::size_t capacity,
                      std::uint32_t& count, std::uint64_t& lost, std::chrono::milliseconds timeout);

    // The host's clock as the records carry it.
    static std::int64_t NowMicros();

  private:
    enum class State { kIdle, kRunning, kEnded };

    // Caller holds mutex_ and the capture runs: keeps the record, or counts it lost.
    void Push(const TAVIKCAN_CAPTURE_RECORD& record);
    void WakeReaders(std::unique_lock<std::mutex>& lock);

    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::condition_variable readable_;
    State state_ = State::kIdle;
    std::int32_t endReason_ = TAVIKCAN_RESULT_NOT_CONNECTED;
    std::uint32_t bridge_ = 0;
    std::vector<TAVIKCAN_CAPTURE_RECORD> ring_;
    std::size_t head_ = 0;  // oldest record
    std::size_t size_ = 0;
    std::uint64_t lost_ = 0;
    std::uint32_t lostSinceKept_ = 0;  // lost after the newest record kept
    int waiting_ = 0;                  // readers in the wait: producers wake them
    std::uint64_t generation_ = 0;     // grows with every Start and Stop
};

}  // namespace tavikcan::open_driver::capture
