#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/worker_thread.h"

namespace tavikcan::open_driver::platform {

namespace {

std::atomic<bool> processExiting{false};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void NameCurrentThread(const std::string& name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) {
        return;
    }
    std::wstring wide(name.begin(), name.end());  // names are ASCII
    reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc))(::GetCurrentThread(),
                                                                            wide.c_str());
}

struct Launch {
    std::string name;
    std::function<void()> body;
    HANDLE done;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
    auto* launch = static_cast<Launch*>(parameter);
    NameCurrentThread(launch->name);
    launch->body();
    HANDLE done = launch->done;
    delete launch;
    // Last act in this library's code: after this only the return into kernel32 runs.
    ::SetEvent(done);
    return 0;
}

}  // namespace

struct WorkerThread::State {
    HANDLE thread = nullptr;
    HANDLE done = nullptr;
    DWORD id = 0;
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
    Join();
}

bool WorkerThread::Start(const char* name, std::function<void()> body) {
    Join();
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        return false;
    }
    auto* launch =
        new (std::nothrow) Launch{std::string(name).substr(0, 15), std::move(body), done};
    if (launch == nullptr) {
        ::CloseHandle(done);
        return false;
    }
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, &ThreadMain, launch, 0, &id);
    if (thread == nullptr) {
        delete launch;
        ::CloseHandle(done);
        return false;
    }
    state_->thread = thread;
    state_->done = done;
    state_->id = id;
    return true;
}

void WorkerThread::Join() {
    if (state_->thread == nullptr) {
        return;
    }
    if (state_->id == ::GetCurrentThreadId()) {
        // The thread still sets its event on the way out: leave both handles to it.
        state_->thread = nullptr;
        state_->done = nullptr;
        state_->id = 0;
        return;
    }
    if (!ProcessIsExiting()) {
        HANDLE handles[2] = {state_->thread, state_->done};
        ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    }
    ::CloseHandle(state_->thread);
    ::CloseHandle(state_->done);
    state_->thread = nullptr;
    state_->done = nullptr;
    state_->id = 0;
}

bool WorkerThread::IsCurrentThread() const {
    return state_->thread != nullptr && state_->id == ::GetCurrentThreadId();
}

bool WorkerThread::Started() const {
    return state_->thread != nullptr;
}

void MarkProcessExiting() {
    processExiting.store(true);
}
bool ProcessIsExiting() {
    return processExiting.load();
}

}  // namespace tavikcan::open_driver::platform
