// CPU time that the host spends, for figures that count what a transfer costs the
// machine besides how long it takes: the user and system time of every thread of this
// process except the simulator's (threads named "sim-..."), so that an embedded
// simulator idling beside the host does not count, and a host that talks to the
// simulator in another process is counted whole (library, driver reader, notification
// and dispatcher threads, and the benchmark thread itself).
//
// Read per thread from its CPU clock (Linux: the thread's id from /proc/self/task; the
// clock of another thread of the same process is what pthread_getcpuclockid gives).
// A thread that ends between two readings takes its time with it: the host's threads
// live as long as its connection, the benchmark loops run inside it.
#pragma once

#include <cstdint>
#include <optional>

namespace tavikcan_bench {

/// Nanoseconds of CPU the host's threads have used so far; nullopt where the platform
/// does not tell per thread (not Linux).
std::optional<std::int64_t> HostCpuNanoseconds();

}  // namespace tavikcan_bench
