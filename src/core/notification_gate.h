// Keeps a notification from reaching a destroyed interface object.
//
// Every notification pins the current instance for as long as it uses it: it counts
// itself in, then reads the current instance. A destructor first takes its object out
// of the current-instance slot, then waits until no notification is counted in. With
// sequentially consistent order, a notification that read the object counted itself
// in before the slot was cleared, so the destructor waits for it; one that comes
// later reads null and drops out. The wait is skipped on a thread that is itself
// inside a notification (it would wait for itself).
//
// The wait uses a mutex and a condition variable, not std::atomic::wait: outside
// Linux (Windows), GCC 12's atomic wait tests the value before it takes its lock and
// its notify does not take the lock, so a wake-up can be lost and the destructor
// would wait forever.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

class NotificationGate {
  public:
    template <class T>
    class Pin {
      public:
        explicit Pin(const std::atomic<T*>& slot) noexcept {
            Shared().count.fetch_add(1, std::memory_order_seq_cst);
            ++Depth();
            object_ = slot.load(std::memory_order_seq_cst);
        }
        ~Pin() {
            --Depth();
            if (Shared().count.fetch_sub(1, std::memory_order_seq_cst) == 1) {
                Shared().WakeWaiters();
            }
        }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        T* get() const noexcept { return object_; }

      private:
        T* object_;
    };

    /// Clears `slot` if it holds `self`, then waits for every pinned notification.
    template <class T>
    static void Release(std::atomic<T*>& slot, T* self) noexcept {
        T* expected = self;
        slot.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
        if (Depth() > 0) {
            return;
        }
        Shared().WaitUntilIdle();
    }

  private:
    struct State {
        std::atomic<int> count{0};    // notifications pinned right now
        std::atomic<int> waiters{0};  // destructors waiting for the count to reach 0
        std::mutex mutex;
        std::condition_variable idle;

        void WakeWaiters() noexcept {
            // Both sides are sequentially consistent: either this sees the waiter, or
            // the waiter sees the count at 0 and does not wait.
            if (waiters.load(std::memory_order_seq_cst) == 0) {
                return;
            }
            // A waiter between its test and its wait holds the mutex: let it sleep first.
            { const std::lock_guard lock(mutex); }
            idle.notify_all();
        }
        void WaitUntilIdle() noexcept {
            if (count.load(std::memory_order_seq_cst) == 0) {
                return;
            }
            waiters.fetch_add(1, std::memory_order_seq_cst);
            {
                std::unique_lock lock(mutex);
                idle.wait(lock, [this] { return count.load(std::memory_order_seq_cst) == 0; });
            }
            waiters.fetch_sub(1, std::memory_order_seq_cst);
        }
    };
    // Never destroyed: notifications may arrive while the process exits.
    static State& Shared() noexcept {
        static State* const state = new State;
        return *state;
    }
    static int& Depth() noexcept {
        thread_local int depth = 0;
        return depth;
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
