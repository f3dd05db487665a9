#include "canopen/sdo_mailbox.h"

#include "bridge_link.h"

namespace tavikcan::open_driver::canopen {

void SdoMailbox::Open() {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    queued_.reserve(kCapacity);
    open_ = true;
}

void SdoMailbox::Close() {
    taken_.clear();
    takenNext_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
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
    const std::size_t taken = count < room ? count : room;
    if (taken == 0) {
        return;
    }
    queued_.insert(queued_.end(), frames, frames + taken);
    cv_.notify_one();
}

SdoMailbox::Wait SdoMailbox::Next(std::chrono::milliseconds timeout, const BridgeLink& link,
                                  SdoData& out) {
    if (takenNext_ < taken_.size()) {
        out = taken_[takenNext_++];
        return Wait::kFrame;
    }
    taken_.clear();
    takenNext_ = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued_.empty() && link.IsUp()) {
        // The clock is read only when there is something to wait for.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        cv_.wait_until(lock, deadline, [&] { return !queued_.empty() || !link.IsUp(); });
    }
    if (!queued_.empty()) {
        // Swapping keeps both buffers' capacity: no allocation per batch.
        taken_.swap(queued_);
        lock.unlock();
        out = taken_[takenNext_++];
        return Wait::kFrame;
    }
    return link.IsUp() ? Wait::kTimeout : Wait::kLinkDown;
}

void SdoMailbox::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

}  // namespace tavikcan::open_driver::canopen
