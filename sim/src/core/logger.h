#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "tavikcan/sim/simulator_options.h"

namespace tavikcan::sim {

// Hands log lines to the user's callback from one thread of its own ("sim-log"), so that
// lines arrive in order, never concurrently, and a slow callback never stalls the bus.
// Without a running thread (before Start, after Stop) lines go to the callback on the
// caller's thread. Lines beyond a bounded backlog are counted and reported, not queued.
class Logger {
  public:
    explicit Logger(LogCallback callback) : callback_(std::move(callback)) {}
    ~Logger() { StopThread(); }
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool Enabled() const { return static_cast<bool>(callback_); }
    void Log(std::string line);

    bool OnLoggerThread() const { return std::this_thread::get_id() == thread_id_.load(); }

    void StartThread();
    // Delivers what is queued, then ends the thread.
    void StopThread();

  private:
    void Run();

    const LogCallback callback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

}  // namespace tavikcan::sim
