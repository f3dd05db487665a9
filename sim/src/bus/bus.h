#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/arbitration_queue.h"
#include "bus/bus_item.h"
#include "bus/bus_load_meter.h"
#include "bus/refusal_log.h"
#include "tavikcan/sim/bus_load.h"
#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

// Receives what the bus delivers and runs the timers, on the thread that holds the bus's
// turn: the bus thread, or a thread delivering in SubmitAndDeliver (the bridge's I/O
// thread). Never two calls at once. No bus lock is held during these calls.
class BusParticipants {
  public:
    virtual ~BusParticipants() = default;
    // `timestamp` is the wall-clock time of delivery, the same for every receiver, and
    // `now` the steady time for the nodes' timers. The untimed bus reads both once for a
    // batch of frames delivered in a row, not once per frame; the timed bus gives each
    // frame the end of its transmission on the bus's clock.
    virtual void Deliver(const BusItem& item, std::chrono::system_clock::time_point timestamp,
                         std::chrono::steady_clock::time_point now) = 0;
    // Runs what is due; returns the next deadline, if any.
    virtual std::optional<std::chrono::steady_clock::time_point> RunTimers(
        std::chrono::steady_clock::time_point now) = 0;
};

// The virtual CAN bus: one ordered queue through which every frame passes, so that all
// receivers see the same order. Its thread ("sim-bus") delivers frames and runs the node
// timers. A thread that submits with SubmitAndDeliver may also deliver, when the bus is
// idle, instead of waking the bus thread: one thread at a time holds the delivery turn
// (a flag, not a lock held over the calls), so deliveries and timers never overlap and
// the order stays one. Faults: a delay for every frame, dropping the next N frames.
//
// Untimed (bit rate 0, the default) every frame crosses the bus at once, in the order it
// was sent. Timed (a bit rate), the bus keeps the time of a real CAN bus: each frame
// occupies it for FrameDuration, receivers get it when its transmission ends, and when
// the bus becomes free the frames waiting at the heads of their senders' queues arbitrate
// (ArbitrationQueue: lowest identifier first, a sender's own frames in its order). Time
// runs on a virtual clock: a frame that waited starts exactly when the one before ends,
// however late the bus thread wakes; one that arrives at an idle bus starts at its
// arrival. Only the bus thread delivers then (SubmitAndDeliver just queues), and it waits
// for the end of a frame with a short spin, so that frames of ~50 us at 1 Mbit/s leave no
// gaps of a thread's wake-up latency; an idle bus sleeps. Error reports take no bus time:
// they go out at the next frame boundary, ahead of waiting frames. A dropped frame
// (DropNext) vanishes when it would have won the bus, taking no bus time.
//
// Each sender's frames wait in a transmit queue of its own of kMaxQueuedPerSender frames,
// timed or not: a sender whose queue is full has its new frames refused (counted, and told
// in episodes through the reporter), and nobody else is affected, as on a real bus, where
// each controller's buffer holds only its own frames. On the timed bus a flood of
// lowest-priority frames then costs the others at most the frame on the bus when theirs
// arrive; on the untimed bus at most the flooder's queue ahead of theirs.
class Bus {
  public:
    // Lines about refused frames (RefusalLog), without a trailing newline. Called on the
    // bus thread, or in Stop on the caller's, with no bus lock held; it may call the bus.
    using Reporter = std::function<void(std::string line)>;

    explicit Bus(Reporter reporter = {}) : reporter_(std::move(reporter)) {}
    ~Bus() { Stop(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void Start(BusParticipants& participants);
    void Stop();  // joins the thread; frames still queued are discarded

    // Thread-safe. Ignored while the bus is not running. False if the sender's transmit
    // queue is full: the frame is refused (and counted in FramesRefused).
    bool Submit(const BusItem& item);
    // Submit for several items in order, with one lock and one wake-up; returns how many
    // were refused because their sender's queue was full.
    std::size_t SubmitAll(std::span<const BusItem> items);
    // Puts `items` on the bus in order, as Submit does. When no other thread is
    // delivering and nothing waits for a delay, the calling thread takes the turn and
    // delivers them, with what they cause (node answers), before returning: a request is
    // answered without two thread hand-offs. It delivers at most kInlineBudget items and
    // leaves the rest to the bus thread. The participants' calls then run on the calling
    // thread, which must hold no lock they take. On the untimed bus a sender's queue that
    // fills meanwhile is first delivered to make room (what one read from a client holds
    // may be more than the queue does). Returns how many items were refused because their
    // sender's queue was full.
    std::size_t SubmitAndDeliver(std::span<const BusItem> items);
    // Node timers changed: the bus thread asks for the next deadline again.
    void TimersChanged();

    // 0: untimed. May change while running: frames waiting keep their order and go out at
    // the new rate (a frame in progress ends at the old one); the load starts anew.
    void SetBitRate(std::uint32_t bit_rate);
    std::uint32_t BitRate() const;
    // Bus time used since the bus started at this bit rate, and over the last second.
    BusLoadStats Load() const;

    void SetDelay(std::chrono::milliseconds delay);
    void DropNext(std::size_t count);
    // That share of the frames (parts per million; 0 = none) vanishes, evenly spread: the
    // shares add up frame by frame, and a frame that makes them reach a whole is dropped
    // (250000: every fourth frame). Reproducible, unlike a random choice.
    void SetDropShare(std::uint32_t parts_per_million);
    // While the bus is off (the bridge's controller bus-off) every frame vanishes when it
    // would be delivered, taking no bus time, counted with the dropped ones; error reports
    // still go out. Frames waiting when it begins vanish too as their turn comes.
    // Returns whether it was off before.
    bool SetBusOff(bool off);
    bool BusOff() const;

    std::uint64_t FramesSeen() const;
    std::uint64_t FramesDropped() const;
    // Items refused because their sender's transmit queue was full.
    std::uint64_t FramesRefused() const;
    bool WaitForFramesSeen(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // How many items were ever put on the queue. Every item up to this count has gone
    // through the bus (delivered to every participant, dropped by a fault, or discarded
    // by Stop) once WaitForItemsDone(count, ...) returns true.
    std::uint64_t ItemsSubmitted() const;
    // True when the first `count` items are done, or at once when the bus does not run;
    // false after `timeout`. Must not be called on the thread holding the bus's turn.
    bool WaitForItemsDone(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool OnBusThread() const { return std::this_thread::get_id() == thread_id_; }

    // Why 1024: a CAN controller holds a few frames and its driver's queue some more,
    // and a bridge reads ahead of them from TCP; what a sender may leave waiting is what
    // these hold. A block transfer's sub-block of 127 frames, for which the sender then
    // waits to be acknowledged, must always fit, and a master may run such transfers to
    // several nodes at once over one connection: 1024 holds eight sub-blocks with room to
    // spare. At 1 Mbit/s that is ~0.13 s of bus time, at 10 kbit/s ~13 s, and bounds what
    // a flooding sender costs in memory (under 100 KiB).
    static constexpr std::size_t kMaxQueuedPerSender = 1024;
    static constexpr std::size_t kInlineBudget = 4096;
    static constexpr std::size_t kClockRefresh = 256;
    // A timed bus waits this last stretch before a frame's end by spinning (yielding)
    // rather than sleeping: a sleep may wake tens of microseconds late.
    static constexpr std::chrono::microseconds kSpinTail{300};

  private:
    using Clock = std::chrono::steady_clock;
    struct Queued {
        BusItem item;
        Clock::time_point due;  // the epoch: at once (no delay)
        std::uint64_t seq = 0;  // submission order
    };
    // The frame a timed bus is sending.
    struct Transmission {
        ArbitrationQueue::Entry entry;
        Clock::time_point start;
        Clock::time_point end;
    };
    void Run(BusParticipants& participants);
    // mutex_ held, timed bus, the turn free: delivers the frame on the bus if its end has
    // come, or starts the next one. True if it did either.
    bool StepTimed(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    // The lowest submission number not done yet (waiting, on the bus or being delivered).
    std::optional<std::uint64_t> LowestPending() const;
    bool HasQueued() const { return !queue_.empty() || !timed_.Empty() || on_bus_.has_value(); }
    // mutex_ held (through `lock`), the turn taken: delivers the front item, unlocking
    // around the call.
    void DeliverFront(std::unique_lock<std::mutex>& lock,
                      std::chrono::system_clock::time_point timestamp,
                      std::chrono::steady_clock::time_point now);
    // mutex_ held, the turn taken: delivers up to `budget` items that are due, in order,
    // with one clock reading for the lot (refreshed every kClockRefresh items, and when a
    // delayed item seems not yet due).
    void DeliverDue(std::unique_lock<std::mutex>& lock, std::size_t budget);
    // mutex_ held: gives the turn back and wakes the bus thread if it has work or waits.
    void ReleaseTurn();
    // mutex_ held. `now` is the arrival time of a timed bus's frames, read on first need.
    // False (the item refused and counted) if its sender's queue is full.
    bool Enqueue(const BusItem& item, std::optional<Clock::time_point>& now);
    // mutex_ held: the frames `item`'s sender has waiting (an entry made if it has none).
    std::size_t& WaitingOf(const BusItem& item);
    bool HasRoom(const BusItem& item) const;
    // mutex_ held: whether a fault removes the frame `item` now (DropNext, the drop share,
    // bus-off), counting it if so. Error reports are never dropped.
    bool TakeDropped(const BusItem& item);
    // mutex_ held: `item` left its sender's queue (to go on the bus, delivered or dropped).
    void Departed(const BusItem& item);
    // mutex_ held (through `lock`): writes `lines` through the reporter, unlocking around it.
    void Report(std::unique_lock<std::mutex>& lock, std::vector<std::string>& lines);

    const Reporter reporter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable seen_changed_;  // frames_seen_ grew or items were done
    std::deque<Queued> queue_;                      // untimed
    std::uint32_t bit_rate_ = 0;
    bool rate_changed_ = false;                    // the bus thread looks again
    ArbitrationQueue timed_;                       // timed: frames waiting
    std::optional<Transmission> on_bus_;           // timed: the frame being sent
    Clock::time_point bus_free_at_{};              // timed: when the last frame started ends
    std::optional<std::uint64_t> delivering_seq_;  // the item a thread delivers now
    mutable BusLoadMeter load_;                    // Load() lets it drop what left its window
    bool running_ = false;
    bool stopping_ = false;
    bool timers_changed_ = false;
    bool delivering_ = false;        // a thread holds the turn: delivering or running timers
    bool bus_thread_waits_ = false;  // the bus thread waits for the turn to come back
    BusParticipants* participants_ = nullptr;  // set by Start, while running
    std::chrono::milliseconds delay_{0};
    std::size_t drop_next_ = 0;
    std::uint32_t drop_share_ = 0;  // parts per million
    std::uint64_t drop_accumulated_ = 0;
    bool bus_off_ = false;
    std::uint64_t submitted_ = 0;  // items ever queued; wakes the bus thread for a new item
    std::uint64_t frames_seen_ = 0;
    std::uint64_t frames_dropped_ = 0;
    std::uint64_t frames_refused_ = 0;
    // Frames waiting (in queue_ or timed_) per sender that has any. A few senders at a time
    // as a rule: a flat list, kept with its capacity, costs no allocation per frame.
    std::vector<std::pair<SenderKey, std::size_t>> waiting_;
    RefusalLog refusals_{kMaxQueuedPerSender};
    bool refusals_changed_ = false;  // an episode began: the bus thread looks at NextDue again
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

}  // namespace tavikcan::sim
