/*
 * Passes log lines to a callback, through a bounded queue while the log thread runs and directly
 * on the caller's thread otherwise. Log, StartThread and StopThread share the queue and the state
 * flags with Run under one mutex, which is released around callback calls.
 */
#include "core/logger.h"

#include "core/thread_name.h"

namespace tavikcan::sim {

namespace {
constexpr std::size_t kMaxBacklog = 10000;
}

void Logger::Log(std::string line) {
    if (!callback_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            if (queue_.size() >= kMaxBacklog) {
                ++dropped_;
                return;
            }
            queue_.push_back(std::move(line));
            wake_.notify_one();
            return;
        }
    }
    callback_(line);
}

void Logger::StartThread() {
    if (!callback_) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    thread_id_ = thread_.get_id();
}

void Logger::StopThread() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
        wake_.notify_one();
    }
    // Joined without the mutex, which Run needs to drain the queue.
    thread_.join();
    thread_id_ = std::thread::id{};
    std::lock_guard lock(mutex_);
    running_ = false;
}

void Logger::Run() {
    SetCurrentThreadName("sim-log");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ != 0; });
        // Stopping alone does not end the loop: queued lines and a pending drop count are
        // delivered first.
        if (queue_.empty() && dropped_ == 0 && stopping_) {
            return;
        }
        // Taking the whole queue at once lets other threads go on logging while the callback works
        // through the batch.
        std::deque<std::string> batch;
        batch.swap(queue_);
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        lock.unlock();
        for (const std::string& line : batch) {
            callback_(line);
        }
        if (dropped != 0) {
            callback_(std::to_string(dropped) + " log lines dropped: the log could not keep up");
        }
        lock.lock();
    }
}

}  // namespace tavikcan::sim
