// Dispatcher<Entry>: one queue, its lock, its manual-reset event, the thread that
// drains it, and the subscriber that thread calls.
//
// Producers (the driver's notification thread, or a host thread) Post entries; the
// dispatcher thread delivers them one at a time, in the order posted, to the
// subscriber registered at the moment each entry is taken. The lock covers exactly
// one append-and-set by a producer or one take-all / test-and-reset by the consumer,
// so an entry posted after the consumer's test always leaves the event set: no entry
// is ever stranded. No subscriber runs under the lock.
//
// Hand-off cost: once the queue is drained the consumer first watches the event's
// flag for a short, bounded time (kSpin) before it sleeps on the condition variable,
// and a producer signals the condition variable only when the consumer sleeps. Traffic
// that keeps coming (one PDO every few microseconds, or a PDO answered by the next)
// then passes without a futex wake-up on either side; an idle dispatcher spins once
// for kSpin after its last entry and then sleeps, costing no CPU. The spin only
// delays the locked wait, it decides nothing: an entry is taken only under the lock,
// so the no-stranding argument above holds unchanged.
//
// Lifetime: the dispatcher is shared between its owner and its own thread. Stop()
// ends the thread and joins it; called on the dispatcher thread itself (a subscriber
// disposing its interface object), it lets the thread finish on its own after the
// subscriber returns, touching nothing but this dispatcher, which the thread keeps
// alive. Entries still queued at Stop are not delivered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cpu_relax.h"
#include "platform/thread_name.h"
#include "tavikcan/driver/logging.h"

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

template <class Entry>
class Dispatcher : public std::enable_shared_from_this<Dispatcher<Entry>> {
  public:
    using Subscriber = std::function<void(Entry)>;

    /// Makes the dispatcher and starts its thread, which waits on the event at once.
    static std::shared_ptr<Dispatcher> Start(std::string threadName, Common::Logging::ILog& log) {
        std::shared_ptr<Dispatcher> dispatcher(new Dispatcher(std::move(threadName), log));
        // The thread holds the dispatcher for as long as it runs.
        dispatcher->thread_ = std::thread([self = dispatcher] { self->Run(); });
        return dispatcher;
    }

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    ~Dispatcher() {
        // Only reached once the thread has let go of its reference, i.e. after it
        // ended (joined or finished on its own), or if Start never made one.
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

    /// Appends one entry and sets the event. Does nothing once stopped.
    void Post(Entry entry) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            queue_.push_back(std::move(entry));
            signalled_.store(true, std::memory_order_release);
            wake = consumerWaiting_;
        }
        if (wake) {
            event_.notify_one();
        }
    }

    /// Replaces the subscriber (empty: entries are taken and dropped). Safe from any
    /// thread, the dispatcher's own included; the next entry taken sees it.
    void SetSubscriber(Subscriber subscriber) {
        auto shared =
            subscriber ? std::make_shared<const Subscriber>(std::move(subscriber)) : nullptr;
        std::lock_guard lock(subscriberMutex_);
        subscriber_ = std::move(shared);
        subscriberVersion_.fetch_add(1, std::memory_order_release);
    }

    /// Ends the thread: joins it, or lets it finish on its own when called from it.
    /// Idempotent.
    void Stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopRequested_.store(true, std::memory_order_relaxed);
        event_.notify_all();
        std::thread thread;
        {
            std::lock_guard lock(threadMutex_);
            thread = std::move(thread_);
        }
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

  private:
    Dispatcher(std::string threadName, Common::Logging::ILog& log)
        : threadName_(std::move(threadName)), log_(log) {
        queue_.reserve(64);
        batch_.reserve(64);
    }

    void Run() {
        platform::SetCurrentThreadName(threadName_);
        std::shared_ptr<const Subscriber> subscriber;
        std::uint64_t seenVersion = ~std::uint64_t{0};
        for (;;) {
            {
                // Take every queued entry in one step: swapping the two vectors keeps
                // both capacities, so steady traffic allocates nothing here. A drained
                // queue resets the event (test-and-reset as one step under the lock:
                // an entry posted meanwhile keeps it set), and the thread waits for
                // it: first spinning without the lock, then on the condition variable.
                std::unique_lock lock(mutex_);
                if (queue_.empty() && !stopping_) {
                    signalled_.store(false, std::memory_order_relaxed);
                    lock.unlock();
                    SpinUntilSignalled();
                    lock.lock();
                    if (!signalled_.load(std::memory_order_relaxed) && !stopping_) {
                        consumerWaiting_ = true;
                        event_.wait(lock, [this] {
                            return signalled_.load(std::memory_order_relaxed) || stopping_;
                        });
                        consumerWaiting_ = false;
                    }
                }
                if (stopping_) {
                    break;
                }
                batch_.swap(queue_);
            }
            for (Entry& entry : batch_) {
                if (stopRequested_.load(std::memory_order_relaxed)) {
                    break;
                }
                // Read the subscriber once per entry; re-copy only when it changed.
                const std::uint64_t version = subscriberVersion_.load(std::memory_order_acquire);
                if (version != seenVersion) {
                    std::lock_guard lock(subscriberMutex_);
                    subscriber = subscriber_;
                    seenVersion = subscriberVersion_.load(std::memory_order_relaxed);
                }
                if (subscriber) {
                    Deliver(*subscriber, std::move(entry));
                }
            }
            batch_.clear();
        }
        batch_.clear();
    }

    // Watches the event's flag for at most kSpin, without the lock. Returns once the
    // event is set or a stop is asked for.
    void SpinUntilSignalled() const noexcept {
        const auto deadline = std::chrono::steady_clock::now() + kSpin;
        for (;;) {
            // The clock is read once per round of relaxes: a read costs more than
            // the flag's load, and the bound need not be exact.
            for (int i = 0; i < kRelaxesPerClockRead; ++i) {
                if (signalled_.load(std::memory_order_acquire) ||
                    stopRequested_.load(std::memory_order_relaxed)) {
                    return;
                }
                platform::CpuRelax();
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
        }
    }

    void Deliver(const Subscriber& subscriber, Entry entry) {
        // A subscriber that raises must not end the dispatcher: the error is logged
        // and the next entry is delivered as usual.
        try {
            subscriber(std::move(entry));
        } catch (const std::exception& e) {
            LogSubscriberError(e.what());
        } catch (...) {
            LogSubscriberError("unknown error");
        }
    }

    void LogSubscriberError(const char* what) noexcept {
        try {
            if (log_.IsErrorEnabled()) {
                log_.Error("Subscriber on thread " + threadName_ + " raised an error: " + what);
            }
        } catch (...) {
        }
    }

    const std::string threadName_;
    Common::Logging::ILog& log_;

    // How long the consumer watches for the next entry before it sleeps: longer than
    // the gap between PDOs of a busy bus or a request answered at once, short enough
    // that an idle dispatcher's CPU time stays negligible.
    static constexpr std::chrono::microseconds kSpin{20};
    static constexpr int kRelaxesPerClockRead = 16;

    std::mutex mutex_;  // the queue's lock: append-and-set, take, test-and-reset
    std::condition_variable event_;
    // The manual-reset event's state: written under the lock only; read without it
    // only by the consumer's spin, which then takes the lock before it decides.
    std::atomic<bool> signalled_{false};
    bool stopping_ = false;
    bool consumerWaiting_ = false;
    std::vector<Entry> queue_;
    std::vector<Entry> batch_;                // touched only by the dispatcher thread
    std::atomic<bool> stopRequested_{false};  // lets delivery stop between entries

    std::mutex subscriberMutex_;
    std::shared_ptr<const Subscriber> subscriber_;
    std::atomic<std::uint64_t> subscriberVersion_{0};

    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
