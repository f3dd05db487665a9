#include "events/pdo_block_pool.h"

#include <atomic>
#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

namespace {

// A PDO's shared object with its count takes about 70 bytes, its payload's buffer
// with its count about 30; one block size serves both. 4096 blocks (512 KiB) cover
// some 2000 PDOs alive at once, far beyond what a dispatcher keeps queued in steady
// traffic.
constexpr std::size_t kBlockSize = 128;
constexpr std::uint32_t kBlockCount = 4096;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct alignas(64) Block {
    unsigned char bytes[kBlockSize];
};

constinit Block blocks[kBlockCount];
// The free list's links, one per block; atomics, because a thread popping may read
// the link of a block another thread has just taken (its pop then fails and retries).
constinit std::atomic<std::uint32_t> links[kBlockCount]{};
// The free list's head: the top block's index in the low half, a count of changes in
// the high half, so that a head that went away and came back is not taken for the
// same (the ABA problem of a lock-free stack).
constinit std::atomic<std::uint64_t> head{kNone};
// Blocks never handed out yet start here: the array needs no set-up pass.
constinit std::atomic<std::uint32_t> untouched{0};

constexpr std::uint64_t Head(std::uint64_t previous, std::uint32_t index) {
    return (((previous >> 32) + 1) << 32) | index;
}

void* Pop() noexcept {
    std::uint64_t top = head.load(std::memory_order_acquire);
    for (;;) {
        const auto index = static_cast<std::uint32_t>(top);
        if (index == kNone) {
            break;
        }
        const std::uint32_t next = links[index].load(std::memory_order_relaxed);
        if (head.compare_exchange_weak(top, Head(top, next), std::memory_order_acquire,
                                       std::memory_order_acquire)) {
            return blocks[index].bytes;
        }
    }
    if (untouched.load(std::memory_order_relaxed) >= kBlockCount) {
        return nullptr;
    }
    const std::uint32_t index = untouched.fetch_add(1, std::memory_order_relaxed);
    return index < kBlockCount ? blocks[index].bytes : nullptr;
}

void Push(std::uint32_t index) noexcept {
    std::uint64_t top = head.load(std::memory_order_relaxed);
    do {
        links[index].store(static_cast<std::uint32_t>(top), std::memory_order_relaxed);
    } while (!head.compare_exchange_weak(top, Head(top, index), std::memory_order_release,
                                         std::memory_order_relaxed));
}

}  // namespace

void* PdoBlockPool::Allocate(std::size_t bytes) {
    if (bytes <= kBlockSize) {
        if (void* block = Pop()) {
            return block;
        }
    }
    return ::operator new(bytes);
}

void PdoBlockPool::Deallocate(void* block, std::size_t bytes) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(&blocks[0]);
    const auto end = reinterpret_cast<std::uintptr_t>(&blocks[kBlockCount]);
    if (address >= first && address < end) {
        Push(static_cast<std::uint32_t>((address - first) / sizeof(Block)));
        return;
    }
    ::operator delete(block, bytes);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
