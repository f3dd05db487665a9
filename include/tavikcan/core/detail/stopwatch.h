// A stopwatch with reset, start, stop and a whole-millisecond readout, safe to touch
// from several threads at once (two concurrent SDO reads share one; the time shown
// may then belong to the other call, but nothing tears).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

class Stopwatch {
public:
    /// Stops the stopwatch and sets the elapsed time to zero.
    void Reset() noexcept {
        running_.store(false, std::memory_order_relaxed);
        elapsed_.store(0, std::memory_order_relaxed);
    }
    void Start() noexcept {
        if (!running_.exchange(true, std::memory_order_relaxed)) {
            startedAt_.store(Now(), std::memory_order_relaxed);
        }
    }
    void Stop() noexcept {
        if (running_.exchange(false, std::memory_order_relaxed)) {
            elapsed_.fetch_add(Now() - startedAt_.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
        }
    }
    void Restart() noexcept {
        Reset();
        Start();
    }
    /// Elapsed whole milliseconds, including a running interval.
    std::int64_t ElapsedMilliseconds() const noexcept {
        std::int64_t total = elapsed_.load(std::memory_order_relaxed);
        if (running_.load(std::memory_order_relaxed)) {
            total += Now() - startedAt_.load(std::memory_order_relaxed);
        }
        return total / 1'000'000;
    }
    bool IsRunning() const noexcept { return running_.load(std::memory_order_relaxed); }

private:
    static std::int64_t Now() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> startedAt_{0};
    std::atomic<std::int64_t> elapsed_{0};
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
