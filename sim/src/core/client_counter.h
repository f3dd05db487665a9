#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavikcan::sim {

// The number of open client connections, with a wait for tests. Outlives each bridge
// server instance (a Simulator may be started again).
class ClientCounter {
  public:
    void Set(std::size_t count) {
        std::lock_guard lock(mutex_);
        count_ = count;
        changed_.notify_all();
    }
    std::size_t Get() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Client ids stay unique for the simulator's lifetime, across restarts.
    std::uint64_t NextId() { return next_id_.fetch_add(1) + 1; }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ == count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t count_ = 0;
    std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace tavikcan::sim
