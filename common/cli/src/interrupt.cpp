#include "tavikcan/cli/interrupt.h"

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace tavikcan::cli {

namespace {
// Lock-free, so that the signal handler may set it. 0: not interrupted.
std::atomic<int> interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
constexpr int kConsoleEvent = 1;

BOOL WINAPI OnConsoleControl(DWORD) {
    // Runs on a thread of its own that Windows starts; the main thread ends the program.
    if (interruption.exchange(kConsoleEvent) != 0) {
        return FALSE;  // a second one: the default handling ends the process
    }
    return TRUE;
}
#else
extern "C" void OnInterrupt(int signal) {
    interruption.store(signal);
    // The next one takes the default action: a shutdown that hangs can still be ended.
    std::signal(signal, SIG_DFL);
}
#endif
}  // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#endif
}

bool Interrupted() {
    return interruption.load() != 0;
}

const char* InterruptName() {
    switch (interruption.load()) {
        case 0:
            return nullptr;
#ifdef _WIN32
        case kConsoleEvent:
            return "console control event";
#else
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
#endif
        default:
            return "signal";
    }
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!Interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(20)));
    }
    return true;
}

}  // namespace tavikcan::cli
