// Windows DLL entry point. It only notes whether the process is ending: at the end of
// the process the other threads are gone already, so the driver's teardown must not
// join or lock (see InstanceHolder in driver.cpp). On FreeLibrary the teardown runs
// in full through the static destructors, which the C runtime calls right after this.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "platform/worker_thread.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        tavikcan::open_driver::platform::MarkProcessExiting();
    }
    return TRUE;
}
