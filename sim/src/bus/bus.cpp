#include "bus/bus.h"

#include <algorithm>

#include "core/thread_name.h"
#include "tavikcan/sim/frame_timing.h"

namespace tavikcan::sim {

void Bus::Start(BusParticipants& participants) {
    std::lock_guard lock(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    timers_changed_ = true;
    delivering_ = false;
    bus_thread_waits_ = false;
    participants_ = &participants;
    const Clock::time_point now = Clock::now();
    bus_free_at_ = now;
    load_.Restart(now, bit_rate_);
    thread_ = std::thread([this, &participants] { Run(participants); });
    thread_id_ = thread_.get_id();
}

void Bus::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
        wake_.notify_all();
    }
    thread_.join();
    std::unique_lock lock(mutex_);
    // A thread delivering in SubmitAndDeliver stops after its current item; the
    // participants must not be called once this returns.
    wake_.wait(lock, [this] { return !delivering_; });
    running_ = false;
    participants_ = nullptr;
    // Discarded items are done: nobody waits for them forever.
    queue_.clear();
    timed_.Clear();
    on_bus_.reset();
    waiting_.clear();
    thread_id_ = std::thread::id{};
    seen_changed_.notify_all();
    std::vector<std::string> lines;
    refusals_.CloseAll(lines);
    Report(lock, lines);
}

std::size_t& Bus::WaitingOf(const BusItem& item) {
    const SenderKey key = SenderOf(item);
    for (auto& [sender, count] : waiting_) {
        if (sender == key) {
            return count;
        }
    }
    return waiting_.emplace_back(key, 0).second;
}

bool Bus::HasRoom(const BusItem& item) const {
    const SenderKey key = SenderOf(item);
    for (const auto& [sender, count] : waiting_) {
        if (sender == key) {
            return count < kMaxQueuedPerSender;
        }
    }
    return true;
}

void Bus::Departed(const BusItem& item) {
    const SenderKey key = SenderOf(item);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first == key) {
            if (--it->second == 0) {
                *it = waiting_.back();  // the order does not matter
                waiting_.pop_back();
            }
            return;
        }
    }
}

void Bus::Report(std::unique_lock<std::mutex>& lock, std::vector<std::string>& lines) {
    if (lines.empty()) {
        return;
    }
    if (!reporter_) {
        lines.clear();
        return;
    }
    lock.unlock();
    for (std::string& line : lines) {
        reporter_(std::move(line));
    }
    lines.clear();
    lock.lock();
}

bool Bus::Enqueue(const BusItem& item, std::optional<Clock::time_point>& now) {
    std::size_t& waiting = WaitingOf(item);
    if (waiting >= kMaxQueuedPerSender) {
        ++frames_refused_;
        if (!now) {
            now = Clock::now();
        }
        if (refusals_.Refused(item, *now)) {
            refusals_changed_ = true;
            if (!delivering_) {
                wake_.notify_all();
            }
        }
        return false;
    }
    ++waiting;
    const std::uint64_t seq = submitted_++;
    if (bit_rate_ > 0) {
        // Read under the lock: every frame that arrived by an instant is queued before the
        // bus decides what goes out at that instant. Frames submitted together arrive
        // together (a reading for the lot) and arbitrate with each other.
        if (!now) {
            now = Clock::now();
        }
        timed_.Push({item, *now + delay_, seq});
        return true;
    }
    // Without a delay an item is due at once; no clock reading for it.
    const Clock::time_point due = delay_.count() > 0 ? Clock::now() + delay_ : Clock::time_point{};
    queue_.push_back(Queued{item, due, seq});
    return true;
}

bool Bus::Submit(const BusItem& item) {
    return SubmitAll(std::span(&item, 1)) == 0;
}

std::size_t Bus::SubmitAll(std::span<const BusItem> items) {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) {
        return 0;
    }
    std::size_t lost = 0;
    std::optional<Clock::time_point> now;
    for (const BusItem& item : items) {
        if (!Enqueue(item, now)) {
            ++lost;
        }
    }
    // Whoever holds the turn looks at the queue again before giving it back (and wakes
    // the bus thread if something is left), so a node answering during a delivery costs
    // no wake-up.
    if (lost < items.size() && !delivering_) {
        wake_.notify_all();
    }
    return lost;
}

std::size_t Bus::SubmitAndDeliver(std::span<const BusItem> items) {
    std::unique_lock lock(mutex_);
    if (!running_ || stopping_) {
        return 0;
    }
    std::size_t lost = 0;
    std::optional<Clock::time_point> now;
    if (delivering_ || bit_rate_ > 0) {
        for (const BusItem& item : items) {
            if (!Enqueue(item, now)) {
                ++lost;
            }
        }
        // The holder of the turn delivers them, in order; a timed bus delivers on its own
        // thread only, when each frame's time has come.
        if (!delivering_ && lost < items.size()) {
            wake_.notify_all();
        }
        return lost;
    }
    delivering_ = true;
    for (const BusItem& item : items) {
        if (!HasRoom(item)) {
            // The untimed bus carries a frame the moment it is delivered: what waits goes
            // out first, as it would have while these frames came in over TCP. Only what
            // is held up (a frame delay) keeps the sender's queue full.
            DeliverDue(lock, kInlineBudget);
        }
        if (!Enqueue(item, now)) {
            ++lost;
        }
    }
    DeliverDue(lock, kInlineBudget);
    ReleaseTurn();
    return lost;
}

void Bus::DeliverDue(std::unique_lock<std::mutex>& lock, std::size_t budget) {
    auto now = Clock::now();
    auto timestamp = std::chrono::system_clock::now();
    std::size_t since_reading = 0;
    while (!stopping_ && budget > 0 && !queue_.empty()) {
        const auto at = queue_.front().due;
        if (at != Clock::time_point{} && at > now) {
            now = Clock::now();
            if (at > now) {
                break;  // delayed: the bus thread delivers it when it is due
            }
            timestamp = std::chrono::system_clock::now();
            since_reading = 0;
        }
        if (++since_reading > kClockRefresh) {
            now = Clock::now();
            timestamp = std::chrono::system_clock::now();
            since_reading = 1;
        }
        --budget;
        DeliverFront(lock, timestamp, now);
    }
}

void Bus::DeliverFront(std::unique_lock<std::mutex>& lock,
                       std::chrono::system_clock::time_point timestamp, Clock::time_point now) {
    BusItem item = std::move(queue_.front().item);
    const std::uint64_t seq = queue_.front().seq;
    queue_.pop_front();
    Departed(item);
    if (TakeDropped(item)) {
        seen_changed_.notify_all();
        return;
    }
    delivering_seq_ = seq;
    lock.unlock();
    participants_->Deliver(item, timestamp, now);
    lock.lock();
    delivering_seq_.reset();
    if (!item.error_report) {
        ++frames_seen_;
    }
    seen_changed_.notify_all();
}

bool Bus::StepTimed(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    if (on_bus_) {
        if (on_bus_->end > now) {
            return false;
        }
        Transmission sent = std::move(*on_bus_);
        on_bus_.reset();
        if (!sent.entry.item.error_report) {
            load_.Record(sent.start, sent.end);
        }
        // The time stamp is the wall-clock reading of the frame's end, not of this
        // (perhaps late) delivery: frames sent back to back are stamped their durations
        // apart.
        const auto wall = std::chrono::system_clock::now();
        const auto lag = std::max(Clock::now() - sent.end, Clock::duration(0));
        const auto timestamp =
            wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(lag);
        delivering_ = true;
        delivering_seq_ = sent.entry.seq;
        lock.unlock();
        participants_->Deliver(sent.entry.item, timestamp, sent.end);
        lock.lock();
        delivering_seq_.reset();
        delivering_ = false;
        if (!sent.entry.item.error_report) {
            ++frames_seen_;
        }
        seen_changed_.notify_all();
        return true;
    }
    auto next = timed_.PopNext(std::min(bus_free_at_, now), now);
    if (!next) {
        return false;
    }
    auto& [entry, start] = *next;
    Departed(entry.item);
    if (TakeDropped(entry.item)) {
        seen_changed_.notify_all();
        return true;
    }
    const Clock::time_point end = entry.item.error_report
                                      ? start
                                      : start + std::chrono::duration_cast<Clock::duration>(
                                                    FrameDuration(entry.item.frame, bit_rate_));
    bus_free_at_ = end;
    on_bus_ = Transmission{std::move(entry), start, end};
    return true;
}

void Bus::ReleaseTurn() {
    delivering_ = false;
    // Items left (delayed, over the budget, or sent meanwhile without a wake-up), changed
    // timers, a bus thread waiting for the turn, or Stop waiting: the bus thread (or
    // Stop) must look.
    if (bus_thread_waits_ || stopping_ || timers_changed_ || refusals_changed_ || HasQueued()) {
        wake_.notify_all();
    }
}

void Bus::TimersChanged() {
    std::lock_guard lock(mutex_);
    timers_changed_ = true;
    if (!delivering_) {
        wake_.notify_all();
    }
}

void Bus::SetBitRate(std::uint32_t bit_rate) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    const std::uint32_t old = bit_rate_;
    bit_rate_ = bit_rate;
    if (old == 0 && bit_rate > 0) {
        // What waits untimed joins the senders' queues, in its order.
        for (Queued& queued : queue_) {
            const Clock::time_point arrival = queued.due == Clock::time_point{} ? now : queued.due;
            timed_.Push({std::move(queued.item), arrival, queued.seq});
        }
        queue_.clear();
        bus_free_at_ = now;
    } else if (old > 0 && bit_rate == 0) {
        // The frame on the bus and those waiting go out at once, in submission order.
        std::vector<ArbitrationQueue::Entry> waiting = timed_.TakeAll();
        if (on_bus_) {
            // Back in its sender's queue (one over the bound, perhaps: it was taken).
            ++WaitingOf(on_bus_->entry.item);
            waiting.insert(waiting.begin(), std::move(on_bus_->entry));
            on_bus_.reset();
        }
        for (ArbitrationQueue::Entry& entry : waiting) {
            queue_.push_back(Queued{std::move(entry.item),
                                    entry.arrival > now ? entry.arrival : Clock::time_point{},
                                    entry.seq});
        }
    }
    if (old != bit_rate) {
        load_.Restart(now, bit_rate);
    }
    rate_changed_ = true;
    if (!delivering_) {
        wake_.notify_all();
    }
}

std::uint32_t Bus::BitRate() const {
    std::lock_guard lock(mutex_);
    return bit_rate_;
}

BusLoadStats Bus::Load() const {
    std::lock_guard lock(mutex_);
    std::optional<std::pair<Clock::time_point, Clock::time_point>> in_progress;
    if (on_bus_ && !on_bus_->entry.item.error_report) {
        in_progress = std::make_pair(on_bus_->start, on_bus_->end);
    }
    // The meter drops what left its window; the bus's state is otherwise untouched.
    return load_.Snapshot(Clock::now(), in_progress);
}

void Bus::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay.count() < 0 ? std::chrono::milliseconds(0) : delay;
}

void Bus::DropNext(std::size_t count) {
    std::lock_guard lock(mutex_);
    drop_next_ = count;
}

void Bus::SetDropShare(std::uint32_t parts_per_million) {
    std::lock_guard lock(mutex_);
    drop_share_ = std::min<std::uint32_t>(parts_per_million, 1'000'000);
    drop_accumulated_ = 0;
}

bool Bus::SetBusOff(bool off) {
    std::lock_guard lock(mutex_);
    return std::exchange(bus_off_, off);
}

bool Bus::BusOff() const {
    std::lock_guard lock(mutex_);
    return bus_off_;
}

bool Bus::TakeDropped(const BusItem& item) {
    if (item.error_report) {
        return false;
    }
    bool dropped = bus_off_;
    if (!dropped && drop_next_ > 0) {
        --drop_next_;
        dropped = true;
    }
    if (!dropped && drop_share_ > 0) {
        drop_accumulated_ += drop_share_;
        if (drop_accumulated_ >= 1'000'000) {
            drop_accumulated_ -= 1'000'000;
            dropped = true;
        }
    }
    if (dropped) {
        ++frames_dropped_;
    }
    return dropped;
}

std::uint64_t Bus::FramesSeen() const {
    std::lock_guard lock(mutex_);
    return frames_seen_;
}

std::uint64_t Bus::FramesDropped() const {
    std::lock_guard lock(mutex_);
    return frames_dropped_;
}

std::uint64_t Bus::FramesRefused() const {
    std::lock_guard lock(mutex_);
    return frames_refused_;
}

bool Bus::WaitForFramesSeen(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seen_changed_.wait_for(lock, timeout, [&] { return frames_seen_ >= count; });
}

std::uint64_t Bus::ItemsSubmitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

std::optional<std::uint64_t> Bus::LowestPending() const {
    std::optional<std::uint64_t> lowest = delivering_seq_;
    auto consider = [&lowest](std::uint64_t seq) {
        if (!lowest || seq < *lowest) {
            lowest = seq;
        }
    };
    if (!queue_.empty()) {
        consider(queue_.front().seq);  // the untimed queue is in submission order
    }
    if (auto seq = timed_.LowestSeq()) {
        consider(*seq);
    }
    if (on_bus_) {
        consider(on_bus_->entry.seq);
    }
    return lowest;
}

bool Bus::WaitForItemsDone(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seen_changed_.wait_for(lock, timeout, [&] {
        if (!running_ || stopping_) {
            return true;
        }
        const auto lowest = LowestPending();
        return !lowest || *lowest >= count;
    });
}

void Bus::Run(BusParticipants& participants) {
    SetCurrentThreadName("sim-bus");
    std::optional<Clock::time_point> next_timer;
    std::vector<std::string> report_lines;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (delivering_) {
            // Another thread delivers in SubmitAndDeliver; it wakes this one when done.
            bus_thread_waits_ = true;
            wake_.wait(lock, [this] { return stopping_ || !delivering_; });
            bus_thread_waits_ = false;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (timers_changed_ || (next_timer && *next_timer <= now)) {
            timers_changed_ = false;
            delivering_ = true;
            lock.unlock();
            next_timer = participants.RunTimers(now);
            lock.lock();
            delivering_ = false;
            continue;
        }
        rate_changed_ = false;
        refusals_changed_ = false;
        const std::optional<Clock::time_point> report_due = refusals_.NextDue();
        if (report_due && *report_due <= now) {
            refusals_.Collect(now, report_lines);
            Report(lock, report_lines);
            continue;
        }
        std::optional<Clock::time_point> wake_at = next_timer;
        auto wake_no_later = [&wake_at](Clock::time_point at) {
            if (!wake_at || at < *wake_at) {
                wake_at = at;
            }
        };
        if (report_due) {
            wake_no_later(*report_due);
        }
        if (bit_rate_ > 0) {
            if (StepTimed(lock, now)) {
                continue;
            }
            if (on_bus_) {
                const Clock::time_point end = on_bus_->end;
                if (end - now > kSpinTail) {
                    wake_no_later(end - kSpinTail);
                } else if (!next_timer || *next_timer >= end) {
                    // The frame ends in a moment: spin for it rather than sleep past it.
                    lock.unlock();
                    while (Clock::now() < end) {
                        std::this_thread::yield();
                    }
                    lock.lock();
                    continue;
                }
                // else a timer is due first: wake_at is its deadline
            } else if (auto arrival = timed_.EarliestArrival()) {
                wake_no_later(*arrival);  // delayed frames
            }
        } else {
            if (!queue_.empty() && queue_.front().due <= now) {
                // Everything due in one go (a block upload's segments, say); timers are
                // looked at again after the batch.
                delivering_ = true;
                DeliverDue(lock, kInlineBudget);
                delivering_ = false;
                continue;
            }
            if (!queue_.empty()) {
                wake_no_later(queue_.front().due);
            }
        }
        const std::uint64_t generation = submitted_;
        // While a frame is on the timed bus, new frames only wait for its end.
        const bool busy = on_bus_.has_value();
        auto ready = [this, generation, busy] {
            return stopping_ || timers_changed_ || rate_changed_ || refusals_changed_ ||
                   (submitted_ != generation && !busy);
        };
        if (wake_at) {
            wake_.wait_until(lock, *wake_at, ready);
        } else {
            wake_.wait(lock, ready);
        }
    }
}

}  // namespace tavikcan::sim
