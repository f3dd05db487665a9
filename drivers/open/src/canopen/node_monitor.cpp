/*
 * Tracks per-node activity from received CAN frames, using an 11-bit identifier to find the
 * sending node. Frames raise counters and may store a state with its arrival time; NMT commands
 * stamp a time that makes older reports stale. Readers get a snapshot that judges freshness at the
 * moment of the call. To wait without missing an answer, take a counter from a snapshot first,
 * then wait for it to be exceeded. One mutex guards the table, and one condition variable serves
 * the waiters of all nodes.
 */
#include "canopen/node_monitor.h"

#include <algorithm>

#include "bridge_link.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver::canopen {

namespace {

// A state report counts as current for this many heartbeat intervals; without a known
// interval (boot-up only, guarding replies) not at all beyond kMinimumFreshness.
constexpr double kIntervalsFresh = 2.5;
constexpr std::chrono::milliseconds kMinimumFreshness{50};

}  // namespace

std::uint8_t NodeMonitor::SourceNode(const CanFrame& frame) {
    // A remote frame asks for data, so a guarding request on 0x700 + node comes from the master
    // and says nothing about the node.
    if (frame.extended || frame.remote) {
        return 0;
    }
    // The identifier splits into a 4-bit function and a 7-bit node: 0x185 gives 0x180 and node 5,
    // while 0x205 gives 0x200, a PDO towards the node, and yields 0.
    const std::uint32_t function = frame.id & 0x780;
    const std::uint8_t node = static_cast<std::uint8_t>(frame.id & 0x7F);
    // This also drops SYNC, which shares function 0x080 with EMCY but has node 0.
    if (node == 0) {
        return 0;
    }
    switch (function) {
        case 0x080:  // EMCY
        case 0x180:  // TPDO1..4
        case 0x280:
        case 0x380:
        case 0x480:
        case 0x580:  // SDO server to client
        case 0x700:  // heartbeat, boot-up, guarding reply
            return node;
        default:
            return 0;
    }
}

void NodeMonitor::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_ = {};
    cv_.notify_all();
}

void NodeMonitor::OnFrames(const CanFrame* frames, std::size_t count) {
    bool changed = false;
    std::lock_guard<std::mutex> lock(mutex_);
    {
        for (std::size_t i = 0; i < count; ++i) {
            const CanFrame& frame = frames[i];
            const std::uint8_t node = SourceNode(frame);
            if (node == 0) {
                continue;
            }
            changed = true;
            Entry& e = nodes_[node];
            e.detected = true;
            ++e.activity;
            if ((frame.id & 0x780) == 0x700 && frame.dlc >= 1) {
                // Must precede the next assignment. On the first report it copies the default
                // time, which Report() takes as "no interval yet".
                e.previousReportAt = e.reportedAt;
                e.reportedAt = Clock::now();
                // Bit 7 is the toggle bit of a guarding reply; the state is in bits 0..6.
                e.state = frame.data[0] & 0x7F;
                e.known = true;
                ++e.sequence;
            }
        }
        if (changed) {
            cv_.notify_all();
        }
    }
}

void NodeMonitor::OnNmtCommand(std::uint8_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    // Entry 0 is skipped because 0 addresses all nodes.
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        if (node == 0 || node == i) {
            nodes_[i].commandAt = now;
        }
    }
}

void NodeMonitor::FillTable(std::uint8_t table[128]) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        table[i] = nodes_[i].detected ? TAVIKCAN_NODE_DETECTED : TAVIKCAN_NODE_NOT_DETECTED;
    }
}

NodeMonitor::StateReport NodeMonitor::Report(std::uint8_t node) {
    StateReport report;
    if (node >= nodes_.size()) {
        return report;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry& e = nodes_[node];
    report.known = e.known;
    report.state = e.state;
    report.sequence = e.sequence;
    report.activity = e.activity;
    if (e.known && e.previousReportAt != Clock::time_point{}) {
        report.interval = std::chrono::duration_cast<std::chrono::milliseconds>(e.reportedAt -
                                                                                e.previousReportAt);
    }
    // A report stamped at the same instant as the command still counts as outdated.
    if (e.known && e.reportedAt > e.commandAt) {
        // Reports 1000 ms apart stay fresh for 2500 ms; at 10 ms apart, 25 ms is raised to 50 ms.
        const auto window = std::max<std::chrono::milliseconds>(
            kMinimumFreshness,
            std::chrono::milliseconds(static_cast<std::int64_t>(
                static_cast<double>(report.interval.count()) * kIntervalsFresh)));
        report.fresh = Clock::now() - e.reportedAt <= window;
    }
    return report;
}

bool NodeMonitor::WaitFor(std::uint8_t node, std::uint64_t count, bool stateOnly,
                          Clock::time_point deadline, BridgeLink& link) {
    if (node >= nodes_.size()) {
        return false;
    }
    // The report comes with a read: the reader thread reads while this waits.
    const BridgeLink::Waiting waiting(link);
    std::unique_lock<std::mutex> lock(mutex_);
    auto passed = [&] {
        const Entry& e = nodes_[node];
        return (stateOnly ? e.sequence : e.activity) > count;
    };
    cv_.wait_until(lock, deadline, [&] { return passed() || !link.IsUp(); });
    // Checked again so that a frame arriving just as the deadline passes or the link drops still
    // counts.
    return passed();
}

void NodeMonitor::WakeAll() {
    // Holding the lock keeps the wake-up from falling between a waiter's check and its sleep,
    // where it would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

}  // namespace tavikcan::open_driver::canopen
