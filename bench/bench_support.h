// Shared pieces of the benchmarks: the smoke switch, the interface object loaded with
// the benchmark driver, and the process's resident memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavikcan/core/tavik_can_interface.h"

namespace tavikcan_bench {

/// True when the run is the short CI mode (--smoke): same checks, small counts.
bool Smoke() noexcept;
void SetSmoke(bool smoke) noexcept;

/// Picks the full or the smoke count.
inline std::size_t Count(std::size_t full, std::size_t smoke) noexcept {
    return Smoke() ? smoke : full;
}

/// The process's one interface object, loaded with the benchmark driver and with the
/// driver's notifications switched on. Created on first use; lives until exit.
Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& BenchInterface();

/// Resident set size in KiB (VmRSS), or 0 where the platform does not tell.
std::int64_t ResidentKib();

/// What the C allocator holds, in bytes, over all its arenas: `inUse` is live heap
/// (allocated and not yet freed), `held` what it took from the system (in use, free
/// chunks and mmapped blocks). Both 0 where the platform does not tell (not glibc).
struct HeapFigures {
    std::int64_t inUse = 0;
    std::int64_t held = 0;
    std::int64_t arenas = 0;  // malloc arenas (glibc makes one per thread that allocates)
};
HeapFigures Heap();

/// Monotonic clock in nanoseconds, the clock the benchmark driver stamps PDOs with.
std::int64_t NowNanoseconds() noexcept;

// Sets an environment variable for this process (the open driver reads its settings
// there when it loads).
void SetEnvironment(const char* name, const std::string& value);

}  // namespace tavikcan_bench
