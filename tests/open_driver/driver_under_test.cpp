/*
 * Loads the driver from the directory of the running executable and fills a table of function
 * pointers by name, through which the tests then call it. The two platform branches define the
 * same helper names, so most of the code below them is shared. Load begins with Unload and also
 * ends with it when a name is missing, so the table is either complete or all null. Pointers
 * copied out of the table must not be used after Unload. The free functions prepare what a test
 * needs around the driver: environment variables, unused ports, and polling with a time limit.
 */
#if defined(_WIN32)
// Before anything that may pull in windows.h (the threads header does on MinGW).
#include <winsock2.h>
#endif
#include "driver_under_test.h"

#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace open_driver_test {

namespace {

#if defined(_WIN32)
constexpr const char* kFileName = "TavikCANOpen.dll";

std::string ExecutableDirectory() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring wide(path, length);
    std::size_t slash = wide.find_last_of(L"\\/");
    wide = slash == std::wstring::npos ? L"." : wide.substr(0, slash);
    // The first call only measures. Given -1 as length it counts the terminating null too, so a
    // path of 4 ASCII characters gives 5 bytes and a string of 4; the second call writes its null
    // onto the string's own terminator.
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

// Turns the UTF-8 of Path() back into UTF-16 for the wide Windows calls, with the same
// measure-then-fill steps as above.
std::wstring Wide(const std::string& text) {
    int chars = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(chars > 0 ? chars - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
    return wide;
}

void* Symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

// Winsock must be started before the first socket call. PickPort keeps one static object of this
// type, so the start happens once per process.
struct SocketsStarted {
    SocketsStarted() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
using NativeSocket = SOCKET;
void CloseSocket(NativeSocket s) {
    ::closesocket(s);
}
#else
constexpr const char* kFileName = "libTavikCANOpen.so";

std::string ExecutableDirectory() {
    char path[4096] = {};
    // readlink adds no terminator, so the length it returns bounds the text. A failure (-1) gives
    // an empty text, hence no slash and "." as the directory.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string text(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

void* Symbol(void* handle, const char* name) {
    return ::dlsym(handle, name);
}

// Empty counterpart of the Windows type, so that PickPort compiles unchanged here.
struct SocketsStarted {};
using NativeSocket = int;
void CloseSocket(NativeSocket s) {
    ::close(s);
}
#endif

// A missing name is appended to `error`, not assigned, so one Load can report several of them. The
// slot stays untouched then.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn& slot, std::string& error) {
    void* address = Symbol(handle, name);
    if (address == nullptr) {
        error += std::string(" missing ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(address);
    return true;
}

// Binding to port 0 lets the system choose a free port, which getsockname reads back. The socket
// is closed before the return, so the number is not reserved for the caller.
std::uint16_t PickPort(int type) {
    [[maybe_unused]] static SocketsStarted started;
    NativeSocket s = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    sa.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
#if defined(_WIN32)
    int length = sizeof(sa);
#else
    socklen_t length = sizeof(sa);
#endif
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length);
    CloseSocket(s);
    return ntohs(sa.sin_port);
}

}  // namespace

std::string DriverLibrary::Path() {
    return ExecutableDirectory() + "/" + kFileName;
}

bool DriverLibrary::IsLoadedInProcess() {
#if defined(_WIN32)
    return ::GetModuleHandleW(Wide(Path()).c_str()) != nullptr;
#else
    // With RTLD_NOLOAD a handle comes back only if the library is already loaded, but it counts as
    // a reference. Without the dlclose the question itself would keep the driver loaded.
    void* handle = ::dlopen(Path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
        return true;
    }
    return false;
#endif
}

bool DriverLibrary::Load(std::string& error) {
    Unload();
#if defined(_WIN32)
    handle_ = ::LoadLibraryW(Wide(Path()).c_str());
    if (handle_ == nullptr) {
        error = "cannot load " + Path();
        return false;
    }
#else
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the driver's symbols out of the lookups of other libraries.
    handle_ = ::dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot load driver";
        return false;
    }
#endif
    bool ok = true;
    // `&=` does not short-circuit, so the remaining names are still tried after a miss. Bind casts
    // to whatever type the slot has, so the compiler cannot notice a name paired with the wrong
    // slot.
    ok &= Bind(handle_, "CAN_EnumerateBridges", api_.EnumerateBridges, error);
    ok &= Bind(handle_, "CAN_Connect", api_.Connect, error);
    ok &= Bind(handle_, "CAN_Disconnect", api_.Disconnect, error);
    ok &= Bind(handle_, "CAN_SetTCPTimeout", api_.SetTCPTimeout, error);
    ok &= Bind(handle_, "CAN_GetFirmwareVersion", api_.GetFirmwareVersion, error);
    ok &= Bind(handle_, "CAN_GetBridgeConfiguration", api_.GetBridgeConfiguration, error);
    ok &= Bind(handle_, "CAN_SetBridgeConfiguration", api_.SetBridgeConfiguration, error);
    ok &= Bind(handle_, "CAN_ResetBridge", api_.ResetBridge, error);
    ok &= Bind(handle_, "CAN_SetIPAddress", api_.SetIPAddress, error);
    ok &= Bind(handle_, "CAN_GetLastBridgeError", api_.GetLastBridgeError, error);
    ok &= Bind(handle_, "CAN_GetBridgeResetCode", api_.GetBridgeResetCode, error);
    ok &= Bind(handle_, "CAN_TransmitPDO", api_.TransmitPDO, error);
    ok &= Bind(handle_, "CAN_RequestPDO", api_.RequestPDO, error);
    ok &= Bind(handle_, "CAN_RegisterPDO", api_.RegisterPDO, error);
    ok &= Bind(handle_, "CAN_UnregisterPDOs", api_.UnregisterPDOs, error);
    ok &= Bind(handle_, "CAN_SetPDOBufferSize", api_.SetPDOBufferSize, error);
    ok &= Bind(handle_, "CAN_GetPDO", api_.GetPDO, error);
    ok &= Bind(handle_, "CAN_SDORead", api_.SDORead, error);
    ok &= Bind(handle_, "CAN_SDOWrite", api_.SDOWrite, error);
    ok &= Bind(handle_, "CAN_EnumerateNodes", api_.EnumerateNodes, error);
    ok &= Bind(handle_, "CAN_FindNode", api_.FindNode, error);
    ok &= Bind(handle_, "CAN_SetNodeState", api_.SetNodeState, error);
    ok &= Bind(handle_, "CAN_GetNodeState", api_.GetNodeState, error);
    ok &= Bind(handle_, "CAN_RegisterEvents", api_.RegisterEvents, error);
    ok &= Bind(handle_, TAVIKCAN_GET_BRIDGE_BEACON_EXPORT, api_.GetBridgeBeacon, error);
    ok &= Bind(handle_, TAVIKCAN_GET_BUS_LOAD_EXPORT, api_.GetBusLoad, error);
    ok &= Bind(handle_, TAVIKCAN_GET_SDO_PROGRESS_EXPORT, api_.GetSdoProgress, error);
    ok &= Bind(handle_, TAVIKCAN_CANCEL_SDO_EXPORT, api_.CancelSdo, error);
    ok &= Bind(handle_, TAVIKCAN_START_CAPTURE_EXPORT, api_.StartCapture, error);
    ok &= Bind(handle_, TAVIKCAN_READ_CAPTURE_EXPORT, api_.ReadCapture, error);
    ok &= Bind(handle_, TAVIKCAN_STOP_CAPTURE_EXPORT, api_.StopCapture, error);
    if (!ok) {
        Unload();
    }
    return ok;
}

void DriverLibrary::Unload() {
    if (handle_ == nullptr) {
        return;
    }
#if defined(_WIN32)
    ::FreeLibrary(static_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
    handle_ = nullptr;
    // The old pointers lead into code that may now be unmapped; null ones also mark the table as
    // empty.
    api_ = EntryPoints{};
}

void SetEnvironment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void ClearEnvironment(const std::string& name) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

// UDP and TCP have separate port ranges, so each function probes with the socket type its caller
// will use.
std::uint16_t FreeUdpPort() {
    return PickPort(SOCK_DGRAM);
}
std::uint16_t UnusedTcpPort() {
    return PickPort(SOCK_STREAM);
}

// The condition runs on the calling thread and is tested before the clock, so even a zero time-out
// tests it once, and one that comes true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace open_driver_test
