#include "host_cpu.h"

#if defined(__linux__)
#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace tavikcan_bench {

#if defined(__linux__)
namespace {

// The kernel's CPU clock of thread `tid` (scheduler time, nanoseconds): the id that
// glibc's pthread_getcpuclockid builds from a thread's id, here from an id in
// /proc/self/task, where no pthread_t is at hand.
clockid_t ThreadCpuClock(pid_t tid) {
    constexpr clockid_t kPerThread = 4;
    constexpr clockid_t kScheduler = 2;
    return static_cast<clockid_t>(~static_cast<unsigned>(tid) << 3) | kPerThread | kScheduler;
}

// True for the simulator's threads ("sim-bus", "sim-bridge-io", ...).
bool IsSimulatorThread(const char* tid) {
    const std::string path = std::string("/proc/self/task/") + tid + "/comm";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;  // ended meanwhile: its clock read fails too
    }
    char name[32] = {};
    const bool read = std::fgets(name, sizeof(name), file) != nullptr;
    std::fclose(file);
    return read && std::strncmp(name, "sim-", 4) == 0;
}

}  // namespace

std::optional<std::int64_t> HostCpuNanoseconds() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || tid <= 0 || IsSimulatorThread(entry->d_name)) {
            continue;
        }
        timespec used{};
        if (::clock_gettime(ThreadCpuClock(static_cast<pid_t>(tid)), &used) == 0) {
            total += static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
            any = true;
        }
    }
    ::closedir(tasks);
    if (!any) {
        return std::nullopt;
    }
    return total;
}

#else

std::optional<std::int64_t> HostCpuNanoseconds() {
    return std::nullopt;
}

#endif

}  // namespace tavikcan_bench
