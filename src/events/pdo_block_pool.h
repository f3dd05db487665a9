// PdoBlockPool: the memory of the PDOs the library makes from driver records (the
// shared object with its count, and its payload's buffer with its count).
//
// A PDO is made on the driver's notification thread and let go on the "Pdo Receive"
// thread or a host thread. The C allocator keeps per-thread caches, so this pattern
// always misses them and takes an arena lock on both sides; the pool instead hands
// out fixed blocks from one lock-free free list. Steady traffic then allocates
// nothing. Blocks are never returned to the system: the pool is a fixed array whose
// pages are touched only once used, so its memory is bounded by the most PDOs alive
// at once. Past that, or for a request larger than a block, it falls back to the
// global operator new, so nothing is ever refused.
//
// Thread safety: Allocate and Deallocate may run on any threads at once. The array
// is trivially destructible: PDOs the host lets go during or after static
// destruction still return their blocks safely.
#pragma once

#include <cstddef>
#include <new>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

class PdoBlockPool {
  public:
    static void* Allocate(std::size_t bytes);
    static void Deallocate(void* block, std::size_t bytes) noexcept;
};

/// A standard allocator over the pool, for std::allocate_shared.
template <class T>
struct PdoAllocator {
    using value_type = T;

    PdoAllocator() noexcept = default;
    template <class U>
    PdoAllocator(const PdoAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "pool blocks are max-aligned");
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(PdoBlockPool::Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { PdoBlockPool::Deallocate(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const PdoAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
