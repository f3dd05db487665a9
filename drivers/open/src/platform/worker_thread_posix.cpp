/*
 * Runs one body at a time on a std::thread kept in a private state object. Start first joins
 * whatever thread the object still holds, and the destructor joins too. A detach takes the place
 * of the join when a thread joins itself or the process-exit flag is set.
 */
#include <pthread.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "platform/worker_thread.h"

namespace tavikcan::open_driver::platform {

namespace {
std::atomic<bool> processExiting{false};
}

struct WorkerThread::State {
    std::thread thread;
};

WorkerThread::WorkerThread() : state_(std::make_unique<State>()) {}

WorkerThread::~WorkerThread() {
    Join();
}

bool WorkerThread::Start(const char* name, std::function<void()> body) {
    Join();
    // Linux refuses a name of more than 15 characters, so a longer one is cut.
    std::string threadName = std::string(name).substr(0, 15);
    try {
        state_->thread = std::thread([threadName, body = std::move(body)] {
#if defined(__linux__)
            ::pthread_setname_np(::pthread_self(), threadName.c_str());
#endif
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerThread::Join() {
    if (!state_->thread.joinable()) {
        return;
    }
    if (state_->thread.get_id() == std::this_thread::get_id() || ProcessIsExiting()) {
        // Destroying or overwriting a std::thread that is still joinable calls std::terminate, so
        // it has to be released here.
        state_->thread.detach();
        return;
    }
    state_->thread.join();
}

bool WorkerThread::IsCurrentThread() const {
    return state_->thread.joinable() && state_->thread.get_id() == std::this_thread::get_id();
}

bool WorkerThread::Started() const {
    return state_->thread.joinable();
}

void MarkProcessExiting() {
    processExiting.store(true);
}
bool ProcessIsExiting() {
    return processExiting.load();
}

}  // namespace tavikcan::open_driver::platform
