// Dynamic loading with the semantics of the Win32 calls of the same names.
//
// On Windows these are thin wrappers of the real calls. Elsewhere they are our own
// equivalents on dlopen/dlinfo/dlsym/dlclose: every successful LoadLibraryW adds one
// reference and every FreeLibrary drops one; loading the same file twice gives the
// same handle; GetModuleFileNameW yields the module's full path. A bare name ending
// in ".dll" that cannot be loaded is tried as "lib<name>.so", the convention .NET and
// Mono use for native libraries on Linux. A bare name is looked up beside the running
// executable first, as Windows does, then (POSIX) beside the module that holds this
// code (libtavikcan.so), then along the loader's search path.
#pragma once

#include <string>

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

using ModuleHandle = void*;

/// Null when the file cannot be loaded; `reason` (when given) then gets why, in the
/// platform loader's words (dlerror(); the system message of GetLastError() on
/// Windows), and is left alone on success. The reason is handed back rather than kept
/// per thread: MinGW-w64 frees a thread's emulated thread-local block before the
/// destructors of its objects run, so a thread_local string corrupts the heap when a
/// thread that loaded something ends.
ModuleHandle LoadLibraryW(const char16_t* fileName, std::string* reason = nullptr);
/// The handle of the module already loaded under `fileName`, adding no reference.
ModuleHandle GetModuleHandleW(const char16_t* fileName);
/// Writes the module's full path, NUL-terminated and cut to fit, into `buffer`.
/// Returns the number of code units written without the NUL; `size` when the path
/// was cut; 0 on failure.
unsigned long GetModuleFileNameW(ModuleHandle module, char16_t* buffer, unsigned long size);
/// Null when the module does not export `procName`.
void* GetProcAddress(ModuleHandle module, const char* procName);
bool FreeLibrary(ModuleHandle module);

/// The module's full path, however long (UTF-8); empty on failure.
std::string GetModuleFileName(ModuleHandle module);

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
