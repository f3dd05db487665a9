// How far the SDO transfer to one node has come: what the optional export
// TavikCANOpen_GetSdoProgress reports (results.h), so that a host can show progress
// while its CAN_SDORead or CAN_SDOWrite call blocks.
//
// Threading: written only by the thread that runs the node's transfer (it holds the
// node's transfer lock), read from any thread without a lock. Every access is a relaxed
// atomic: a reader wants a recent figure, not an order with anything else. Bytes done
// and the total share one word, so that a reader never pairs the count of one transfer
// with the total of another. The transfer loops update it once per segment or
// sub-block: one load and one store, no lock, no wake-up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tavikcan::open_driver::canopen {

class SdoProgress {
  public:
    struct Snapshot {
        std::uint32_t done = 0;
        std::uint32_t total = 0;     // 0 while unknown
        std::uint32_t transfer = 0;  // 1 for the node's first transfer; 0 before any
        bool active = false;
        bool upload = false;
    };

    // A transfer starts: `total` is a write's size, 0 for a read until the node tells.
    void Begin(bool upload, std::uint32_t total) {
        bytes_.store(Pack(0, total), std::memory_order_relaxed);
        const std::uint32_t transfer = (state_.load(std::memory_order_relaxed) >> 2) + 1;
        state_.store(transfer << 2 | (upload ? kUpload : 0) | kActive, std::memory_order_relaxed);
    }
    // A read learned the object's size from the node.
    void Total(std::uint32_t total) {
        bytes_.store(Pack(Done(), total), std::memory_order_relaxed);
    }
    // Bytes moved so far; never beyond a known total (a block read counts whole
    // segments, the last one with its padding).
    void Done(std::uint32_t done) {
        const std::uint32_t total = Total();
        bytes_.store(Pack(total != 0 ? std::min(done, total) : done, total),
                     std::memory_order_relaxed);
    }
    // The transfer ended; a successful one moved `size` bytes, which are then the total
    // too. The figures stay until the next transfer begins.
    void End(bool succeeded, std::uint32_t size) {
        if (succeeded) {
            bytes_.store(Pack(size, size), std::memory_order_relaxed);
        }
        state_.store(state_.load(std::memory_order_relaxed) & ~kActive, std::memory_order_relaxed);
    }

    Snapshot Read() const {
        const std::uint32_t state = state_.load(std::memory_order_relaxed);
        const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
        Snapshot s;
        s.done = static_cast<std::uint32_t>(bytes);
        s.total = static_cast<std::uint32_t>(bytes >> 32);
        s.transfer = state >> 2;
        s.active = (state & kActive) != 0;
        s.upload = (state & kUpload) != 0;
        return s;
    }

  private:
    static constexpr std::uint32_t kActive = 1;
    static constexpr std::uint32_t kUpload = 2;

    static std::uint64_t Pack(std::uint32_t done, std::uint32_t total) {
        return static_cast<std::uint64_t>(total) << 32 | done;
    }
    std::uint32_t Done() const {
        return static_cast<std::uint32_t>(bytes_.load(std::memory_order_relaxed));
    }
    std::uint32_t Total() const {
        return static_cast<std::uint32_t>(bytes_.load(std::memory_order_relaxed) >> 32);
    }

    std::atomic<std::uint64_t> bytes_{0};  // done | total << 32
    std::atomic<std::uint32_t> state_{0};  // transfer << 2 | kUpload | kActive
};

}  // namespace tavikcan::open_driver::canopen
