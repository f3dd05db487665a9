#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tavikcan::sim {

// The thread of the simulator's faults ("sim-faults"): runs each fault action at its time,
// one at a time and in order (time, then the order they were given), with no lock held,
// so that a fault that begins and the one that ends it never race. Actions call the
// simulator's thread-safe members; they must not call Simulator::Stop or wait for the bus.
class FaultScheduler {
  public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<void()>;

    FaultScheduler() = default;
    ~FaultScheduler() { Stop(); }
    FaultScheduler(const FaultScheduler&) = delete;
    FaultScheduler& operator=(const FaultScheduler&) = delete;

    void Start();
    // Cancels what waits and joins the thread (after the action running, if any).
    void Stop();

    // Runs `action` on the thread at `at` (at once if that has passed). Ignored while
    // not running.
    void At(Clock::time_point at, Action action);
    // Runs `action` on the thread after everything due now, and returns once it has run:
    // true, or false when the scheduler does not run (the action did not run). On the
    // scheduler's own thread it runs `action` at once.
    bool RunNow(Action action);
    // Drops every action that waits (not one running).
    void CancelAll();

    bool OnThread() const { return std::this_thread::get_id() == thread_id_.load(); }

  private:
    void Run();

    // One RunNow call: its action, and whether it ran.
    struct Immediate {
        Action action;
        bool done = false;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Keyed by time and a number that keeps the order of actions given for one instant.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Action> actions_;
    std::uint64_t next_number_ = 0;
    // RunNow's actions, which CancelAll leaves alone: their callers wait for them.
    std::deque<std::shared_ptr<Immediate>> immediate_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

}  // namespace tavikcan::sim
