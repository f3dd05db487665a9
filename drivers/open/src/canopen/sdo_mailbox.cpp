#include "canopen/sdo_mailbox.h"

#include <algorithm>
#include <thread>

#include "bridge_link.h"

namespace tavikcan::open_driver::canopen {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void SdoMailbox::Open(Use use) {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    queued_.reserve(kCapacity);
    ready_.store(false, std::memory_order_relaxed);
    cancelled_.store(false);
    open_ = true;
    transfer_ = use == Use::kTransfer;
}

void SdoMailbox::Close() {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    ready_.store(false, std::memory_order_relaxed);
    cancelled_.store(false);
    open_ = false;
    transfer_ = false;
}

void SdoMailbox::Post(const SdoData* frames, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || count == 0) {
        return;
    }
    // A node that floods the channel loses what does not fit; the transfer then sees
    // a gap (sequence or toggle fault) rather than the driver growing without bound.
    const std::size_t room = queued_.size() < kCapacity ? kCapacity - queued_.size() : 0;
    // With 500 frames queued and 20 arriving, room is 12: the first 12 are kept in order and the
    // last 8 dropped.
    const std::size_t taken = count < room ? count : room;
    if (taken == 0) {
        return;
    }
    queued_.insert(queued_.end(), frames, frames + taken);
    ready_.store(true, std::memory_order_release);
    // Costs no system call when the transfer leads (it does not wait on the variable).
    cv_.notify_one();
}

bool SdoMailbox::TakeQueued() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty()) {
        return false;
    }
    // Swapping keeps both buffers' capacity: no allocation per batch.
    taken_.swap(queued_);
    takenNext_ = 0;
    ready_.store(false, std::memory_order_relaxed);
    return true;
}

void SdoMailbox::Lead(BridgeLink& link, Clock::time_point deadline) {
    // The reader thread may have posted the frame just before the reading was taken over.
    while (!ready_.load(std::memory_order_acquire) && !cancelled_.load() && link.IsUp()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            break;
        }
        const auto wait = std::min<std::chrono::milliseconds>(
            kLeadSlice, std::chrono::ceil<std::chrono::milliseconds>(left));
        if (!link.ReadFor(wait)) {
            break;
        }
    }
}

SdoMailbox::Wait SdoMailbox::Next(std::chrono::milliseconds timeout, BridgeLink& link,
                                  SdoData& out) {
    if (cancelled_.load()) {
        return Wait::kCancelled;
    }
    if (takenNext_ < taken_.size()) {
        out = taken_[takenNext_++];
        return Wait::kFrame;
    }
    taken_.clear();
    takenNext_ = 0;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (cancelled_.load()) {
            return Wait::kCancelled;
        }
        if (TakeQueued()) {
            out = taken_[takenNext_++];
            return Wait::kFrame;
        }
        if (!link.IsUp()) {
            return Wait::kLinkDown;
        }
        if (Clock::now() >= deadline) {
            return Wait::kTimeout;
        }
        if (link.TryLead()) {
            Lead(link, deadline);
            link.EndLead();
            continue;
        }
        if (link.ReaderIsReading()) {
            // It hands on what it read and lets go; then this transfer leads.
            std::this_thread::yield();
            continue;
        }
        // A transfer to another node reads, for this one too.
        const BridgeLink::Waiting waiting(link);
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_until(lock, deadline, [&] {
            return !queued_.empty() || cancelled_.load() || !link.IsUp() || !link.HostLeads();
        });
    }
}

void SdoMailbox::Wake() {
    // Taking the mutex keeps the wake-up from falling between a waiter's check of the link and its
    // going to sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

bool SdoMailbox::Cancel(BridgeLink& link) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!transfer_) {
            return false;
        }
        cancelled_.store(true);
        cv_.notify_all();
    }
    // A transfer that leads sits in poll, not on the variable.
    link.WakeLeader();
    return true;
}

}  // namespace tavikcan::open_driver::canopen
