/*
 * Collects heartbeat frames on a background thread and lets other threads query them or wait for
 * them. The thread files each usable frame under its node id, raises a version number and then
 * notifies one condition variable that both kinds of wait share. Readers take the same mutex and
 * get copies, so no reference to a record outlives the lock.
 */
#include "boot/heartbeat_monitor.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

std::vector<std::uint32_t> HeartbeatIds() {
    std::vector<std::uint32_t> ids;
    ids.reserve(127);
    for (std::uint32_t node = 1; node <= 127; ++node) {
        ids.push_back(0x700u + node);
    }
    return ids;
}

// How long the receiving thread waits for a frame before it looks at its stop flag: the
// longest a destructor waits for it.
constexpr std::chrono::milliseconds kReceiveSlice{50};

}  // namespace

HeartbeatMonitor::HeartbeatMonitor(Interop::TavikCanInterface& can,
                                   const std::vector<std::uint8_t>& nodes)
    : port_(can, HeartbeatIds()) {
    for (std::uint8_t node : nodes) {
        // Creates an empty record, so WaitFor can find the node before its first frame. No lock is
        // needed, as the thread starts only afterwards.
        records_[node];
    }
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

HeartbeatMonitor::~HeartbeatMonitor() {
    stopping_ = true;
    receiver_.join();
}

void HeartbeatMonitor::ReceiveLoop() {
    while (!stopping_) {
        const std::optional<LinkFrame> frame = port_.Receive(Clock::now() + kReceiveSlice);
        // A time-out loops back to the stop flag; an empty frame has no state byte to read.
        if (!frame || frame->size < 1) {
            continue;
        }
        const auto node = static_cast<std::uint8_t>(frame->id & 0x7F);
        {
            std::lock_guard lock(mutex_);
            Record& record = records_[node];
            // Drops the top bit: 0x85 and 0x05 both give 5.
            record.lastState = frame->data[0] & 0x7F;
            record.last = Clock::now();
            if (record.lastState == 0) {
                ++record.bootUps;
            } else {
                ++record.heartbeats;
            }
            ++version_;
        }
        changed_.notify_all();
    }
}

HeartbeatMonitor::Record HeartbeatMonitor::Snapshot(std::uint8_t node) const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(node);
    return found == records_.end() ? Record{} : found->second;
}

std::vector<std::uint8_t> HeartbeatMonitor::NodesHeard() const {
    std::vector<std::uint8_t> nodes;
    std::lock_guard lock(mutex_);
    for (const auto& [node, record] : records_) {
        if (record.bootUps + record.heartbeats > 0) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

bool HeartbeatMonitor::WaitFor(std::uint8_t node, Clock::time_point deadline,
                               const std::function<bool(const Record&)>& done) const {
    std::unique_lock lock(mutex_);
    auto found = records_.find(node);
    if (found == records_.end()) {
        return false;
    }
    // The reference stays good while the wait releases the lock, since inserting into a std::map
    // moves no element and nothing erases records.
    const Record& record = found->second;
    return changed_.wait_until(lock, deadline, [&] { return done(record); });
}

std::uint64_t HeartbeatMonitor::Version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void HeartbeatMonitor::WaitForChange(std::uint64_t seen, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    const std::uint64_t wakes = wakes_;
    // Comparing with the caller's earlier version catches a frame that came before this call: seen
    // 7 with version_ 8 returns at once.
    changed_.wait_until(lock, deadline, [&] { return version_ != seen || wakes_ != wakes; });
}

void HeartbeatMonitor::Wake() {
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
