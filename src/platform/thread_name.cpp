#include "platform/thread_name.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/text_conversion.h"
#else
#include <pthread.h>
#endif

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

namespace {
// The full name of a thread named through this layer (or read from the system once);
// the operating system's copy may be shortened, and comparisons by name need the
// whole text. StoredName() is the calling thread's copy; null where none can be kept.
thread_local bool hasName = false;

#if defined(_WIN32)
// No thread_local object with a destructor here: MinGW-w64 emulates thread-local
// storage and frees a thread's block before the destructors of its objects run, so
// those destructors work on freed memory and corrupt the heap. The name lives on the
// heap instead, reached through fiber-local storage, whose callback Windows runs with
// the pointer when the thread ends.
void WINAPI DeleteStoredName(void* name) {
    delete static_cast<std::string*>(name);
}

constinit std::atomic<DWORD> nameIndex{FLS_OUT_OF_INDEXES};

struct NameIndexOwner {
    NameIndexOwner() { nameIndex.store(::FlsAlloc(&DeleteStoredName)); }
    // Unloading the library frees the names of the threads still running, while the
    // callback's code is still there; later calls keep no name.
    ~NameIndexOwner() {
        const DWORD index = nameIndex.exchange(FLS_OUT_OF_INDEXES);
        if (index != FLS_OUT_OF_INDEXES) {
            ::FlsFree(index);
        }
    }
} nameIndexOwner;

std::string* StoredName() {
    const DWORD index = nameIndex.load(std::memory_order_acquire);
    if (index == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    if (auto* name = static_cast<std::string*>(::FlsGetValue(index))) {
        return name;
    }
    auto name = std::make_unique<std::string>();
    if (!::FlsSetValue(index, name.get())) {
        return nullptr;
    }
    return name.release();
}
#else
thread_local std::string currentThreadName;

std::string* StoredName() {
    return &currentThreadName;
}
#endif

#if defined(_WIN32)
// SetThreadDescription exists from Windows 10 1607 on; look it up at run time.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
void SetOsThreadName(std::string_view name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) {
        return;
    }
    auto setDescription = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
    const std::u16string wide = Utf8ToUtf16(name);
    setDescription(::GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}
#else
void SetOsThreadName(std::string_view name) {
    std::string shortName(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), shortName.c_str());
}
#endif
}  // namespace

void SetCurrentThreadName(std::string_view name) {
    if (std::string* stored = StoredName()) {
        stored->assign(name);
        hasName = true;
    }
    lastNameCheck = {nullptr, 0, false};
    SetOsThreadName(name);
}

namespace {
#if defined(_WIN32)
// GetThreadDescription exists from Windows 10 1607 on, like its setter.
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
GetThreadDescriptionFn LookUpGetThreadDescription() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel != nullptr ? ::GetProcAddress(kernel, "GetThreadDescription") : nullptr;
    return reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
}
#endif

std::string ReadOsThreadName() {
#if defined(_WIN32)
    static const GetThreadDescriptionFn getDescription = LookUpGetThreadDescription();
    PWSTR description = nullptr;
    if (getDescription == nullptr || FAILED(getDescription(::GetCurrentThread(), &description)) ||
        description == nullptr) {
        return {};
    }
    std::string name = Utf16ToUtf8(reinterpret_cast<const char16_t*>(description));
    ::LocalFree(description);
    return name;
#else
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
#endif
}
}  // namespace

std::string GetCurrentThreadName() {
    if (hasName) {
        if (const std::string* stored = StoredName()) {
            return *stored;
        }
    }
    return ReadOsThreadName();
}

#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
constinit thread_local NameCheck lastNameCheck{nullptr, 0, false};

bool CurrentThreadNameIsSlow(std::string_view name) {
    bool result = false;
    if (std::string* stored = StoredName()) {
        if (!hasName) {
            *stored = ReadOsThreadName();
            hasName = true;
        }
        result = *stored == name;
    } else {
        result = ReadOsThreadName() == name;
    }
    lastNameCheck = {name.data(), name.size(), result};
    return result;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
