/*
 * Runs actions one after another on a single thread, fed from a time-ordered map and a queue of
 * immediate actions. The mutex guards both and is released while an action runs, so actions may
 * call At or CancelAll themselves. wake_ tells the thread of new work or a stop, and done_ tells
 * RunNow's callers that an action has run or that the scheduler is stopping.
 */
#include "core/fault_scheduler.h"

#include "core/thread_name.h"

namespace tavikcan::sim {

namespace {

// An action reports its own failures (the fault injector logs them); one that escapes
// anyway must not end the thread, and with it every fault still to come.
void Invoke(const FaultScheduler::Action& action) {
    try {
        action();
    } catch (...) {
    }
}

}  // namespace

void FaultScheduler::Start() {
    std::lock_guard lock(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    // Run cannot pass its first lock until Start lets go, so the id is set before an action can
    // ask OnThread.
    thread_id_ = thread_.get_id();
}

void FaultScheduler::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
        wake_.notify_all();
        done_.notify_all();
    }
    // Joined without the mutex, which the thread must take again before it can see stopping_.
    thread_.join();
    std::lock_guard lock(mutex_);
    actions_.clear();
    immediate_.clear();
    running_ = false;
    thread_id_ = std::thread::id{};
}

void FaultScheduler::At(Clock::time_point at, Action action) {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) {
        return;
    }
    actions_.emplace(std::make_pair(at, next_number_++), std::move(action));
    wake_.notify_all();
}

bool FaultScheduler::RunNow(Action action) {
    // Waiting here for its own thread would never end.
    if (OnThread()) {
        action();
        return true;
    }
    // Shared with the thread, since a stop can release this caller while its action still runs.
    auto immediate = std::make_shared<Immediate>();
    immediate->action = std::move(action);
    std::unique_lock lock(mutex_);
    if (!running_ || stopping_) {
        return false;
    }
    immediate_.push_back(immediate);
    wake_.notify_all();
    done_.wait(lock, [&] { return immediate->done || stopping_; });
    return immediate->done;
}

void FaultScheduler::CancelAll() {
    std::lock_guard lock(mutex_);
    actions_.clear();
}

void FaultScheduler::Run() {
    SetCurrentThreadName("sim-faults");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // What is due first, in its order; RunNow's actions after what is due already.
        const Clock::time_point now = Clock::now();
        if (!actions_.empty() && actions_.begin()->first.first <= now) {
            // Taken out of the map before unlocking, as the action may call CancelAll and clear
            // it.
            Action action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            lock.unlock();
            Invoke(action);
            lock.lock();
            continue;
        }
        if (!immediate_.empty()) {
            std::shared_ptr<Immediate> immediate = std::move(immediate_.front());
            immediate_.pop_front();
            lock.unlock();
            Invoke(immediate->action);
            lock.lock();
            immediate->done = true;
            done_.notify_all();
            continue;
        }
        if (actions_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, actions_.begin()->first.first);
        }
    }
}

}  // namespace tavikcan::sim
