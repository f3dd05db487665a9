#include "canopen/sdo_mailbox.h"

#include "bridge_link.h"

namespace tavikcan::open_driver::canopen {

void SdoMailbox::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    open_ = true;
}

void SdoMailbox::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    open_ = false;
}

void SdoMailbox::Post(const SdoData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || frames_.size() >= kCapacity) {
        return;
    }
    frames_.push_back(data);
    cv_.notify_one();
}

SdoMailbox::Wait SdoMailbox::Next(std::chrono::steady_clock::time_point deadline,
                                  const BridgeLink& link, SdoData& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !frames_.empty() || !link.IsUp(); });
    if (!frames_.empty()) {
        out = frames_.front();
        frames_.pop_front();
        return Wait::kFrame;
    }
    return link.IsUp() ? Wait::kTimeout : Wait::kLinkDown;
}

void SdoMailbox::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

}  // namespace tavikcan::open_driver::canopen
