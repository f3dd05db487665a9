#include "tavikcan/cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavikcan::cli {

namespace {
// Lock-free, so that the signal handler may set it. 0: not interrupted.
std::atomic<int> interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
// Runs on a thread that Windows starts for the event, while the main thread goes on.
// Ctrl-C and Ctrl-Break are what SIGINT is on Linux, so the stop line names them so;
// closing the console, logging off and shutting down ask the program to end, as
// SIGTERM does.
BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (interruption.exchange(interrupt ? SIGINT : SIGTERM) != 0) {
        return FALSE;  // a second one: the default handling ends the process
    }
    if (!interrupt) {
        // Windows ends the process as soon as this returns; waiting here lets the main
        // thread shut down and exit first (Windows allows a few seconds for that).
        Sleep(4000);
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

void Install() {
#ifdef _WIN32
    // A process started in a new process group begins with Ctrl-C ignored; Ctrl-C must
    // end these programs however they were started.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#endif
}

void Uninstall() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#endif
}

// Who wants the handler: scopes alive, and one more for good once
// InstallInterruptHandler was called.
std::mutex usersLock;
int users = 0;

void AddUser() {
    std::lock_guard<std::mutex> lock(usersLock);
    if (users++ == 0) {
        Install();
    }
}

void RemoveUser() {
    std::lock_guard<std::mutex> lock(usersLock);
    // After an interruption the handler already gave the next signal its default
    // action; nothing more to undo.
    if (--users == 0 && interruption.load() == 0) {
        Uninstall();
    }
}
}  // namespace

void InstallInterruptHandler() {
    static std::once_flag once;
    std::call_once(once, AddUser);
}

InterruptScope::InterruptScope() {
    AddUser();
}

InterruptScope::~InterruptScope() {
    RemoveUser();
}

bool Interrupted() {
    return interruption.load() != 0;
}

const char* InterruptName() {
    switch (interruption.load()) {
        case 0:
            return nullptr;
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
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
