/// \file
/// SyncProducer: the SYNC object sent on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "tavikcan/master/sync_schedule.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// How a SyncProducer sends: period, count, counter and COB-ID.
struct SyncOptions {
    std::chrono::nanoseconds period{std::chrono::milliseconds(10)};  ///< more than zero
    std::optional<std::uint64_t> count;  ///< stop after this many (none: until Stop)
    /// The SYNC counter's largest value (2..240): the frame then carries the counter,
    /// 1..counterMax and again, for nodes whose 0x1019 holds that value. None: no counter.
    std::optional<std::uint8_t> counterMax;
    std::uint32_t cobId = 0x080;  ///< the default of 0x1005
};

/// A SYNC producer: the SYNC object sent on a thread of its own at a steady period, on a
/// fixed grid from the first SYNC (sync_schedule.h), so that late wake-ups never add up to
/// drift and a stalled host never sends a burst. The SYNC goes out as a PDO through the
/// client library's TransmitPdo: a frame of 0 bytes, or 1 with the SYNC counter.
///
/// Errors: Start raises MasterError (kBadValue) for options it cannot run with. A failed
/// TransmitPdo (the bridge went away) ends the sending; Failure() then holds the client
/// library's exception, and Summary() what was sent until then.
///
/// \threading Start, Stop and the destructor on one thread (the owner's); Wait, Done,
/// Summary and Failure from any thread. The producer's own thread calls TransmitPdo only,
/// with no lock held; the host may use the same TavikCanInterface from other threads
/// meanwhile, as far as the client library allows.
class SyncProducer {
  public:
    /// Sends through `can` (connected, owned by the host, outliving the producer).
    SyncProducer(Interop::TavikCanInterface& can, SyncOptions options);
    /// Stops the sending and waits for its thread.
    ~SyncProducer();
    SyncProducer(const SyncProducer&) = delete;
    SyncProducer& operator=(const SyncProducer&) = delete;

    /// Starts the thread; the first SYNC is due at once. Once only.
    void Start();
    /// Ends the sending (a SYNC on its way still goes out) and waits for the thread.
    void Stop();
    /// Waits up to `timeout` for the sending to end on its own (count reached, or a
    /// failure) or by Stop; true when it has ended.
    bool Wait(std::chrono::milliseconds timeout) const;
    /// Whether the sending has ended (count reached, a failure, or Stop).
    bool Done() const;

    /// What was sent so far.
    SyncSummary Summary() const;
    /// The exception that ended the sending; null when none did.
    std::exception_ptr Failure() const;

  private:
    void Send();

    Interop::TavikCanInterface& can_;
    const SyncOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool done_ = false;
    std::optional<SyncSchedule> schedule_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
