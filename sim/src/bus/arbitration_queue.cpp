/*
 * Picks which waiting item a timed bus sends next and when its transmission starts. Push files
 * items by sender, PopNext compares only the queue heads through ArbitrationKey, and the two
 * queries read the same heads. They call front() unchecked, so no empty queue may stay in the map,
 * and size_ must follow each change.
 */
#include "bus/arbitration_queue.h"

#include <algorithm>

namespace tavikcan::sim {

std::uint64_t ArbitrationQueue::ArbitrationKey(const BusItem& item) {
    if (item.error_report) {
        return 0;  // an error report goes out ahead of every frame
    }
    const CanFrame& f = item.frame;
    const std::uint64_t rtr = f.remote ? 1 : 0;
    std::uint64_t key = 0;
    if (f.extended) {
        // base (11), SRR = 1, IDE = 1, extension (18), RTR
        key = ((f.id >> 18) & 0x7FFu);
        key = (key << 1) | 1u;
        key = (key << 1) | 1u;
        key = (key << 18) | (f.id & 0x3FFFFu);
        key = (key << 1) | rtr;
    } else {
        // identifier (11), RTR, IDE = 0; the rest never matters (IDE decides against an
        // extended frame with the same base identifier)
        key = f.id & 0x7FFu;
        key = (key << 1) | rtr;
        key = (key << 1);
        // Pads the 13 bits to the 32 of an extended key so that both kinds compare directly: id
        // 0x123 gives 0x24600000 as a data frame and 0x24700000 as a remote one, while extended
        // ids with that base start at 0x24780000.
        key <<= 19;
    }
    return key + 1;  // 0 is the error report's
}

void ArbitrationQueue::Push(Entry entry) {
    senders_[SenderOf(entry.item)].push_back(std::move(entry));
    ++size_;
}

std::optional<std::pair<ArbitrationQueue::Entry, ArbitrationQueue::Clock::time_point>>
ArbitrationQueue::PopNext(Clock::time_point free_at, Clock::time_point now) {
    if (size_ == 0) {
        return std::nullopt;
    }
    // Who arbitrates: the heads waiting when the bus became free, or else those that come
    // first after it.
    Clock::time_point start = free_at;
    bool any_waiting = false;
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [key, queue] : senders_) {
        const Clock::time_point arrival = queue.front().arrival;
        any_waiting = any_waiting || arrival <= free_at;
        earliest = std::min(earliest, arrival);
    }
    // With free_at 100, heads arriving at 120 and 130 and now 135, the start is 120 and only the
    // first head competes, whatever the other's identifier.
    if (!any_waiting) {
        if (earliest > now) {
            return std::nullopt;
        }
        start = earliest;
    }
    auto winner = senders_.end();
    std::uint64_t best_key = 0;
    for (auto it = senders_.begin(); it != senders_.end(); ++it) {
        const Entry& head = it->second.front();
        if (head.arrival > start) {
            continue;
        }
        const std::uint64_t key = ArbitrationKey(head.item);
        // Equal keys, such as two error reports, go by submission order.
        if (winner == senders_.end() || key < best_key ||
            (key == best_key && head.seq < winner->second.front().seq)) {
            winner = it;
            best_key = key;
        }
    }
    // A winner exists here: start is either free_at with a head waiting or the earliest head's own
    // arrival.
    Entry entry = std::move(winner->second.front());
    winner->second.pop_front();
    if (winner->second.empty()) {
        senders_.erase(winner);
    }
    --size_;
    return std::make_pair(std::move(entry), start);
}

// An entry behind its head cannot go out first, even if a shortened delay gave it an earlier
// arrival.
std::optional<ArbitrationQueue::Clock::time_point> ArbitrationQueue::EarliestArrival() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& [key, queue] : senders_) {
        if (!earliest || queue.front().arrival < *earliest) {
            earliest = queue.front().arrival;
        }
    }
    return earliest;
}

std::optional<std::uint64_t> ArbitrationQueue::LowestSeq() const {
    std::optional<std::uint64_t> lowest;
    for (const auto& [key, queue] : senders_) {
        if (!lowest || queue.front().seq < *lowest) {
            lowest = queue.front().seq;
        }
    }
    return lowest;
}

std::vector<ArbitrationQueue::Entry> ArbitrationQueue::TakeAll() {
    std::vector<Entry> all;
    all.reserve(size_);
    for (auto& [key, queue] : senders_) {
        for (Entry& entry : queue) {
            all.push_back(std::move(entry));
        }
    }
    Clear();
    // The map groups entries by sender, so submission order has to be restored.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    return all;
}

void ArbitrationQueue::Clear() {
    senders_.clear();
    size_ = 0;
}

}  // namespace tavikcan::sim
