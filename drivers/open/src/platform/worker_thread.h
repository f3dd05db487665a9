// A named thread of the driver that the driver joins before its library is unloaded.
//
// On POSIX this is std::thread: pthread_join waits until the thread has left every
// instruction of the library. On Windows the library's threads must be joined from
// DLL_PROCESS_DETACH, under the loader lock, where a thread cannot finish exiting
// (its exit needs that lock); so the Win32 branch runs the body as a long-running
// callback of the process's thread pool, which signals an event once the callback has
// returned into the pool's code, and Join waits for that event. Nothing of the library
// runs on the thread after the event, so the library may be unmapped right after it.
#pragma once

#include <functional>
#include <memory>

namespace tavikcan::open_driver::platform {

class WorkerThread {
  public:
    WorkerThread();
    ~WorkerThread();  // joins
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` on a new thread named `name` (at most 15 characters). False when
    // the system cannot create a thread.
    bool Start(const char* name, std::function<void()> body);
    // Waits for the thread to finish; a no-op when it was never started, when called
    // on the thread itself, or while the process exits (its threads are gone then).
    void Join();
    bool IsCurrentThread() const;
    bool Started() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Set from the Windows DLL entry point when the whole process is ending: threads are
// already terminated then, and their locks may be held forever, so shutdown code
// must neither join nor lock.
void MarkProcessExiting();
bool ProcessIsExiting();

}  // namespace tavikcan::open_driver::platform
