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
    queue_.clear();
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
    std::lock_guard lock(mutex_);
    running_ = false;
    queue_.clear();
    thread_id_ = std::thread::id{};
}

bool Bus::Submit(const BusItem& item) {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) {
        return true;
    }
    if (queue_.size() >= kMaxQueued) {
        return false;
    }
    queue_.push_back(Queued{item, std::chrono::steady_clock::now() + delay_});
    ++submitted_;
    wake_.notify_all();
    return true;
}

void Bus::TimersChanged() {
    std::lock_guard lock(mutex_);
    timers_changed_ = true;
    wake_.notify_all();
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

void Bus::Run(BusParticipants& participants) {
    SetCurrentThreadName("sim-bus");
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> next_timer;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        if (timers_changed_ || (next_timer && *next_timer <= now)) {
            timers_changed_ = false;
            lock.unlock();
            next_timer = participants.RunTimers(now);
            lock.lock();
            continue;
        }
        if (!queue_.empty() && queue_.front().due <= now) {
            BusItem item = std::move(queue_.front().item);
            queue_.pop_front();
            const bool drop = !item.error_report && drop_next_ > 0;
            if (drop) {
                --drop_next_;
                ++frames_dropped_;
                continue;
            }
            lock.unlock();
            participants.Deliver(item, std::chrono::system_clock::now());
            lock.lock();
            if (!item.error_report) {
                ++frames_seen_;
                seen_changed_.notify_all();
            }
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
