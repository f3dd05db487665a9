#include "termination_signal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace tavikcan::sim::tool {

#ifdef _WIN32

namespace {
HANDLE g_event = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_event);
    return TRUE;  // handled: the main thread ends the program
}
}  // namespace

void PrepareTerminationSignals() {
    g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

const char* WaitForTerminationSignal() {
    WaitForSingleObject(g_event, INFINITE);
    return "console control event";
}

#else

namespace {
sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void PrepareTerminationSignals() {
    // Blocked in this thread and so in every thread started later; sigwait takes them.
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char* WaitForTerminationSignal() {
    sigset_t set = TerminationSet();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
}

#endif

}  // namespace tavikcan::sim::tool
