// A ring of the newest entries of a stream, each numbered by its place in the stream (its
// seq, from 1), so that readers page through it by the last seq they have: the trace and
// the PDO values of NetworkView. Not thread-safe: the view's lock guards it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master {

// T has a member `std::uint64_t seq`.
template <typename T>
class SequenceRing {
  public:
    explicit SequenceRing(std::size_t capacity) : capacity_(capacity) {}

    // The slot of the next entry, its seq set: the caller assigns the rest. Slots are
    // reused, so that a full ring keeps the strings' buffers rather than allocating anew.
    T& Next() {
        ++last_;
        T* slot = &scratch_;
        if (capacity_ > 0) {
            const std::size_t at = static_cast<std::size_t>((last_ - 1) % capacity_);
            if (at == slots_.size()) {
                slots_.emplace_back();
            }
            slot = &slots_[at];
        }
        slot->seq = last_;
        return *slot;
    }

    std::uint64_t Last() const { return last_; }

    // The entries after `seq`, at most `max` (0: no limit), in order: the oldest of them
    // or, with `newest`, the newest.
    std::vector<T> Since(std::uint64_t seq, std::size_t max, bool newest) const {
        const std::uint64_t firstKept = last_ > capacity_ ? last_ - capacity_ + 1 : 1;
        std::uint64_t from = std::max(seq + 1, firstKept);
        std::uint64_t to = last_;
        std::vector<T> entries;
        if (capacity_ == 0 || from > to) {
            return entries;
        }
        if (max > 0 && to - from + 1 > max) {
            if (newest) {
                from = to - max + 1;
            } else {
                to = from + max - 1;
            }
        }
        entries.reserve(static_cast<std::size_t>(to - from + 1));
        for (std::uint64_t s = from; s <= to; ++s) {
            entries.push_back(slots_[static_cast<std::size_t>((s - 1) % capacity_)]);
        }
        return entries;
    }

  private:
    std::size_t capacity_;
    std::uint64_t last_ = 0;
    std::vector<T> slots_;
    T scratch_{};  // the slot of a ring that keeps nothing
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
