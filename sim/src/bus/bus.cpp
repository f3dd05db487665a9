#include "bus/bus.h"

#include "core/thread_name.h"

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
    // Discarded items count as done: nobody waits for them forever.
    done_ += queue_.size();
    queue_.clear();
    thread_id_ = std::thread::id{};
    seen_changed_.notify_all();
}

bool Bus::Enqueue(const BusItem& item) {
    if (queue_.size() >= kMaxQueued) {
        return false;
    }
    // Without a delay an item is due at once; no clock reading for it.
    const std::chrono::steady_clock::time_point due =
        delay_.count() > 0 ? std::chrono::steady_clock::now() + delay_
                           : std::chrono::steady_clock::time_point{};
    queue_.push_back(Queued{item, due});
    ++submitted_;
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
    for (const BusItem& item : items) {
        if (!Enqueue(item)) {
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
    for (const BusItem& item : items) {
        if (!Enqueue(item)) {
            ++lost;
        }
    }
    if (delivering_) {
        return lost;  // the holder of the turn delivers them, in order
    }
    delivering_ = true;
    DeliverDue(lock, kInlineBudget);
    ReleaseTurn();
    return lost;
}

void Bus::DeliverDue(std::unique_lock<std::mutex>& lock, std::size_t budget) {
    auto now = std::chrono::steady_clock::now();
    auto timestamp = std::chrono::system_clock::now();
    std::size_t since_reading = 0;
    while (!stopping_ && budget > 0 && !queue_.empty()) {
        const auto at = queue_.front().due;
        if (at != std::chrono::steady_clock::time_point{} && at > now) {
            now = std::chrono::steady_clock::now();
            if (at > now) {
                break;  // delayed: the bus thread delivers it when it is due
            }
            timestamp = std::chrono::system_clock::now();
            since_reading = 0;
        }
        if (++since_reading > kClockRefresh) {
            now = std::chrono::steady_clock::now();
            timestamp = std::chrono::system_clock::now();
            since_reading = 1;
        }
        --budget;
        DeliverFront(lock, timestamp, now);
    }
}

void Bus::DeliverFront(std::unique_lock<std::mutex>& lock,
                       std::chrono::system_clock::time_point timestamp,
                       std::chrono::steady_clock::time_point now) {
    BusItem item = std::move(queue_.front().item);
    queue_.pop_front();
    if (!item.error_report && drop_next_ > 0) {
        --drop_next_;
        ++frames_dropped_;
        ++done_;
        seen_changed_.notify_all();
        return;
    }
    lock.unlock();
    participants_->Deliver(item, timestamp, now);
    lock.lock();
    if (!item.error_report) {
        ++frames_seen_;
    }
    ++done_;
    seen_changed_.notify_all();
}

void Bus::ReleaseTurn() {
    delivering_ = false;
    // Items left (delayed, over the budget, or sent meanwhile without a wake-up), changed
    // timers, a bus thread waiting for the turn, or Stop waiting: the bus thread (or
    // Stop) must look.
    if (bus_thread_waits_ || stopping_ || timers_changed_ || !queue_.empty()) {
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

void Bus::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay.count() < 0 ? std::chrono::milliseconds(0) : delay;
}

void Bus::DropNext(std::size_t count) {
    std::lock_guard lock(mutex_);
    drop_next_ = count;
}

std::uint64_t Bus::FramesSeen() const {
    std::lock_guard lock(mutex_);
    return frames_seen_;
}

std::uint64_t Bus::FramesDropped() const {
    std::lock_guard lock(mutex_);
    return frames_dropped_;
}

bool Bus::WaitForFramesSeen(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seen_changed_.wait_for(lock, timeout, [&] { return frames_seen_ >= count; });
}

std::uint64_t Bus::ItemsSubmitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

bool Bus::WaitForItemsDone(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seen_changed_.wait_for(lock, timeout,
                                  [&] { return !running_ || stopping_ || done_ >= count; });
}

void Bus::Run(BusParticipants& participants) {
    SetCurrentThreadName("sim-bus");
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> next_timer;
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
        if (!queue_.empty() && queue_.front().due <= now) {
            // Everything due in one go (a block upload's segments, say); timers are
            // looked at again after the batch.
            delivering_ = true;
            DeliverDue(lock, kInlineBudget);
            delivering_ = false;
            continue;
        }
        std::optional<Clock::time_point> wake_at = next_timer;
        if (!queue_.empty() && (!wake_at || queue_.front().due < *wake_at)) {
            wake_at = queue_.front().due;
        }
        const std::uint64_t generation = submitted_;
        auto ready = [this, generation] {
            return stopping_ || timers_changed_ || submitted_ != generation;
        };
        if (wake_at) {
            wake_.wait_until(lock, *wake_at, ready);
        } else {
            wake_.wait(lock, ready);
        }
    }
}

}  // namespace tavikcan::sim
