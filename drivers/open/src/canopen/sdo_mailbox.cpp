/*
 * Hands SDO responses from the reader thread to the transfer that waits for them. Post appends a
 * batch to queued_ under mutex_ and raises ready_; Next swaps that batch into taken_ and serves
 * later calls from it without the lock. ready_ only tells a waiter when to look: whether a frame
 * is there is decided by queued_ under the mutex. Each wait also tunes how long the next one stays
 * awake, and Open and Close leave that learned state alone, so it carries over from one transfer
 * to the next.
 */
#include "canopen/sdo_mailbox.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "bridge_link.h"
#include "platform/cpu_relax.h"

namespace tavikcan::open_driver::canopen {

namespace {

using Clock = std::chrono::steady_clock;

// Flag checks between two clock reads while spinning.
constexpr int kChecksPerClockRead = 32;

}  // namespace

void SdoMailbox::Open() {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    queued_.reserve(kCapacity);
    ready_.store(false, std::memory_order_relaxed);
    open_ = true;
}

void SdoMailbox::Close() {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    ready_.store(false, std::memory_order_relaxed);
    open_ = false;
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
    // Costs no system call while the transfer is still spinning (nobody waits yet).
    cv_.notify_one();
}

bool SdoMailbox::SpinFor(std::chrono::microseconds window, const BridgeLink& link) const {
    const auto end = Clock::now() + window;
    for (;;) {
        for (int i = 0; i < kChecksPerClockRead; ++i) {
            if (ready_.load(std::memory_order_acquire)) {
                return true;
            }
            if (!link.IsUp()) {
                return false;
            }
            platform::CpuRelax();
        }
        if (Clock::now() >= end) {
            // A last look, because a frame may have come between the final check and the clock
            // read.
            return ready_.load(std::memory_order_acquire);
        }
    }
}

bool SdoMailbox::YieldFor(std::chrono::microseconds window, const BridgeLink& link) const {
    const auto end = Clock::now() + window;
    for (;;) {
        if (ready_.load(std::memory_order_acquire)) {
            return true;
        }
        if (!link.IsUp() || Clock::now() >= end) {
            return ready_.load(std::memory_order_acquire);
        }
        std::this_thread::yield();
    }
}

std::chrono::microseconds SdoMailbox::SpinWindow(Pace pace) const {
    if (pace == Pace::kAnswer && latencyCount_ > 0) {
        // The ring fills from slot 0 and a time-out resets count and position together, so the
        // first latencyCount_ slots are the valid ones even before it is full.
        const auto due = std::chrono::duration_cast<std::chrono::microseconds>(
            *std::min_element(latencies_.begin(), latencies_.begin() + latencyCount_));
        if (due > kLongSpin && due <= kPredictLimit) {
            // A quickest answer of 260 us gives a window of 410 us; one of 90 us or 2 ms falls
            // through to spinWindow_.
            return due + kLongSpin;
        }
    }
    return spinWindow_;
}

SdoMailbox::Wait SdoMailbox::Next(std::chrono::milliseconds timeout, const BridgeLink& link,
                                  SdoData& out, Pace pace) {
    // Frames already taken are served before the link is looked at, so they still arrive after it
    // went down.
    if (takenNext_ < taken_.size()) {
        out = taken_[takenNext_++];
        return Wait::kFrame;
    }
    taken_.clear();
    takenNext_ = 0;
    // The clock is read only when there is something to wait for.
    std::optional<Clock::time_point> start;
    if (!ready_.load(std::memory_order_acquire) && link.IsUp()) {
        start = Clock::now();
        const std::chrono::microseconds window = SpinWindow(pace);
        // spinWindow_ never exceeds kLongSpin, so a longer window can only be a predicted one.
        if (window > kLongSpin) {
            YieldFor(window, link);
        } else {
            SpinFor(window, link);
        }
    }
    bool slept = false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued_.empty() && link.IsUp()) {
        if (!start) {
            start = Clock::now();
        }
        slept = true;
        // The deadline counts from the start of the spin, so time spent awake is part of the
        // timeout.
        cv_.wait_until(lock, *start + timeout, [&] { return !queued_.empty() || !link.IsUp(); });
    }
    if (!queued_.empty()) {
        // Swapping keeps both buffers' capacity: no allocation per batch.
        taken_.swap(queued_);
        ready_.store(false, std::memory_order_relaxed);
        // What follows touches only fields the transfer owns, so the reader can post again
        // meanwhile.
        lock.unlock();
        const Clock::duration waited = start ? Clock::now() - *start : Clock::duration::zero();
        if (slept) {
            // Would the full window have caught this answer? Then spin for the next.
            spinWindow_ = waited <= kLongSpin ? kLongSpin : kShortSpin;
        } else if (start) {
            spinWindow_ = kLongSpin;
        }
        if (pace == Pace::kAnswer) {
            latencies_[latencyNext_] = waited;
            latencyNext_ = (latencyNext_ + 1) % kLatencies;
            latencyCount_ = std::min(latencyCount_ + 1, kLatencies);
        }
        out = taken_[takenNext_++];
        return Wait::kFrame;
    }
    if (!link.IsUp()) {
        return Wait::kLinkDown;
    }
    spinWindow_ = kShortSpin;
    latencyCount_ = 0;
    latencyNext_ = 0;
    return Wait::kTimeout;
}

void SdoMailbox::Wake() {
    // Taking the mutex keeps the wake-up from falling between a waiter's check of the link and its
    // going to sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

}  // namespace tavikcan::open_driver::canopen
