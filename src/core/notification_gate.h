// Keeps a notification from reaching a destroyed interface object.
//
// Every notification pins the current instance for as long as it uses it: it counts
// itself in, then reads the current instance. A destructor first takes its object out
// of the current-instance slot, then waits until no notification is counted in. With
// sequentially consistent order, a notification that read the object counted itself
// in before the slot was cleared, so the destructor waits for it; one that comes
// later reads null and drops out. The wait is skipped on a thread that is itself
// inside a notification (it would wait for itself).
#pragma once

#include <atomic>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

class NotificationGate {
  public:
    template <class T>
    class Pin {
      public:
        explicit Pin(const std::atomic<T*>& slot) noexcept {
            Count().fetch_add(1, std::memory_order_seq_cst);
            ++Depth();
            object_ = slot.load(std::memory_order_seq_cst);
        }
        ~Pin() {
            --Depth();
            if (Count().fetch_sub(1, std::memory_order_seq_cst) == 1) {
                Count().notify_all();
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
        for (int n = Count().load(std::memory_order_seq_cst); n != 0;
             n = Count().load(std::memory_order_seq_cst)) {
            Count().wait(n, std::memory_order_seq_cst);
        }
    }

  private:
    static std::atomic<int>& Count() noexcept {
        static std::atomic<int> count{0};
        return count;
    }
    static int& Depth() noexcept {
        thread_local int depth = 0;
        return depth;
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
