#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace tavikcan::tool {

namespace {
// Lock-free, so the signal handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    interrupted.store(true);
}
}  // namespace

void InstallInterruptHandler() {
    // std::signal maps Ctrl-C to SIGINT on Windows consoles as well.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() {
    return interrupted.load();
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (!Interrupted()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(20)));
    }
    return true;
}

}  // namespace tavikcan::tool
