#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/worker_thread.h"

namespace tavikcan::open_driver::platform {

namespace {

std::atomic<bool> processExiting{false};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on. Looked up by Start, on the
// starting thread: the lookup takes the loader lock, which an unload waiting for a
// worker holds, so a worker that looked it up itself could never finish.
SetThreadDescriptionFn LookUpSetThreadDescription() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel == nullptr ? nullptr : ::GetProcAddress(kernel, "SetThreadDescription");
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
}

void NameCurrentThread(SetThreadDescriptionFn describe, const std::string& name) {
    if (describe == nullptr) {
        return;
    }
    std::wstring wide(name.begin(), name.end());  // names are ASCII
    describe(::GetCurrentThread(), wide.c_str());
}

struct Launch {
    std::string name;
    std::function<void()> body;
    HANDLE done;
    std::shared_ptr<std::atomic<DWORD>> id;
    SetThreadDescriptionFn describe;
};

// Runs on a thread of the process's thread pool, marked as long-running so that the pool
// gives other work threads of its own. The pool, not this library, signals `done` once
// this function has returned into the pool's code (SetEventWhenCallbackReturns): a thread
// that set the event itself would still run the rest of its own function in this
// library, and an unload waiting for the event could unmap that code under it (a page
// fault on execute access inside the unloaded DLL). So after the event nothing of this
// library runs on the thread any more.
VOID CALLBACK RunLaunch(PTP_CALLBACK_INSTANCE instance, PVOID parameter) {
    auto* launch = static_cast<Launch*>(parameter);
    ::SetEventWhenCallbackReturns(instance, launch->done);
    ::CallbackMayRunLong(instance);
    launch->id->store(::GetCurrentThreadId());
    NameCurrentThread(launch->describe, launch->name);
    launch->body();
    // The pool thread serves others after this: it leaves with no name of ours.
    NameCurrentThread(launch->describe, "");
    delete launch;
}

}  // namespace

struct WorkerThread::State {
    HANDLE done = nullptr;
    // The pool thread's id, set as the body starts; shared with the callback, which may
    // still write it after Join gave up on the thread (the thread joining itself).
    std::shared_ptr<std::atomic<DWORD>> id;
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
    auto id = std::make_shared<std::atomic<DWORD>>(0);
    auto* launch = new (std::nothrow) Launch{std::string(name).substr(0, 15), std::move(body), done,
                                             id, LookUpSetThreadDescription()};
    if (launch == nullptr) {
        ::CloseHandle(done);
        return false;
    }
    if (!::TrySubmitThreadpoolCallback(&RunLaunch, launch, nullptr)) {
        delete launch;
        ::CloseHandle(done);
        return false;
    }
    state_->done = done;
    state_->id = std::move(id);
    return true;
}

void WorkerThread::Join() {
    if (state_->done == nullptr) {
        return;
    }
    if (state_->id->load() == ::GetCurrentThreadId()) {
        // The pool still sets the event when this callback returns: leave the handle to
        // it (one event handle per such self-join, closed at the end of the process).
        state_->done = nullptr;
        state_->id.reset();
        return;
    }
    // The pool sets the event without the loader lock, so this works from
    // DLL_PROCESS_DETACH too; at the end of the process the pool's threads are gone.
    if (!ProcessIsExiting()) {
        ::WaitForSingleObject(state_->done, INFINITE);
    }
    ::CloseHandle(state_->done);
    state_->done = nullptr;
    state_->id.reset();
}

bool WorkerThread::IsCurrentThread() const {
    return state_->done != nullptr && state_->id->load() == ::GetCurrentThreadId();
}

bool WorkerThread::Started() const {
    return state_->done != nullptr;
}

void MarkProcessExiting() {
    processExiting.store(true);
}
bool ProcessIsExiting() {
    return processExiting.load();
}

}  // namespace tavikcan::open_driver::platform
