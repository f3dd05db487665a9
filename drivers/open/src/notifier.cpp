/*
 * Runs the host's notification functions on one thread of its own, so that the threads reporting
 * PDOs and emergencies never wait for host code. They set a flag or queue an entry under mutex_
 * and wake Run, which takes everything pending, releases the lock and calls out. EnsureStarted has
 * to succeed before anything is delivered; after Stop the thread cannot be started again.
 */
#include "notifier.h"

#include <vector>

namespace tavikcan::open_driver {

Notifier::Notifier(canopen::PdoBuffer& pdos) : pdos_(pdos) {}

Notifier::~Notifier() {
    Stop();
}

bool Notifier::EnsureStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.Started() || stop_) {
        return thread_.Started();
    }
    return thread_.Start("TavikCAN notify", [this] { Run(); });
}

bool Notifier::SetNotifications(CAN_PdoNotification pdo, CAN_EmcyNotification emcy,
                                std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    pdoNotification_ = pdo;
    emcyNotification_ = emcy;
    // PDOs that arrived while nobody listened are announced to the new listener.
    if (pdo != nullptr) {
        pdoSignal_ = true;
        wake_.notify_all();
    }
    // The notification thread must not wait for its own round to end, so a call from inside a
    // notification returns at once.
    if (thread_.IsCurrentThread() || !inFlight_) {
        return true;
    }
    // Waits for the round counter and not for inFlight_, since a new round may start before this
    // thread wakes. That round already uses the new functions. False means the old ones may still
    // be running.
    const std::uint64_t round = rounds_;
    return idle_.wait_for(lock, wait, [&] { return rounds_ != round || stop_; });
}

void Notifier::SignalPdos() {
    std::lock_guard<std::mutex> lock(mutex_);
    pdoSignal_ = true;
    wake_.notify_all();
}

void Notifier::PostEmergency(std::int32_t errorType, std::int32_t bridgeError,
                             const CAN_EMCYMSG& message, std::uint8_t nodeId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (emcyNotification_ == nullptr) {
        return;  // nobody listens: nothing to keep
    }
    // A full queue loses its oldest entry, so the latest emergencies survive.
    if (emergencies_.size() >= kMaxQueuedEmergencies) {
        emergencies_.pop_front();
    }
    emergencies_.push_back(Emergency{errorType, bridgeError, message, nodeId});
    wake_.notify_all();
}

void Notifier::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        wake_.notify_all();
        idle_.notify_all();
    }
    // Joined without the lock, because Run needs mutex_ to see stop_ and return. Entries still
    // queued are not delivered.
    thread_.Join();
}

void Notifier::Run() {
    std::vector<Emergency> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pdoSignal_ || !emergencies_.empty(); });
        if (stop_) {
            return;
        }
        batch.assign(emergencies_.begin(), emergencies_.end());
        emergencies_.clear();
        const bool pdoWork = pdoSignal_;
        pdoSignal_ = false;
        const CAN_PdoNotification pdo = pdoNotification_;
        const CAN_EmcyNotification emcy = emcyNotification_;
        inFlight_ = true;
        lock.unlock();

        // The host's functions are C functions; should one throw all the same, the
        // exception must not end this thread (and with it the process).
        try {
            if (emcy != nullptr) {
                for (const Emergency& e : batch) {
                    emcy(e.errorType, e.bridgeError, e.message, e.nodeId);
                }
            }
            if (pdoWork && pdo != nullptr) {
                // Several signals may have merged into one flag, so the count comes from the
                // buffer. Without a listener the announcement is not taken and stays for a later
                // one.
                const canopen::PdoBuffer::Announcement a = pdos_.TakeAnnouncement();
                if (a.count > 0 || a.overrun) {
                    pdo(a.count, a.overrun ? 1 : 0);
                }
            }
        } catch (...) {
        }

        lock.lock();
        inFlight_ = false;
        ++rounds_;
        idle_.notify_all();
    }
}

}  // namespace tavikcan::open_driver
