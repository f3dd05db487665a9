/*
 * Gives the tests library paths beside the running executable, file and thread helpers for Windows
 * and Linux, capture of log lines and assertions, and an interface loaded with the fake driver.
 * Text passes between callers and the platform calls as UTF-8. The capture classes install a
 * handler when built and clear it when destroyed; the handler writes into the object under its
 * mutex, so tests may read while other threads still report. LoadedInterface ties the path helpers
 * and the fake driver together for tests that need a ready object.
 */
#include "test_support.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#endif

namespace tavikcan_test {

namespace {
// Returns the directory without a trailing separator, because DriverPath adds its own.
std::string ExecutableDirectory() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    std::wstring wide(buffer, n);
    const auto slash = wide.find_last_of(L"\\/");
    wide = wide.substr(0, slash);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the measured size include the terminating null, which std::string keeps
    // by itself, hence size - 1. A failed conversion gives 0 and so an empty string.
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
#else
    char buffer[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    // readlink writes no terminating null, so the count sets the length. On failure (-1) the path
    // is empty, and so is the result.
    std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
#endif
}
}  // namespace

std::string LibraryFileName(const std::string& outputName) {
#if defined(_WIN32)
    return outputName + ".dll";
#else
    return "lib" + outputName + ".so";
#endif
}

std::string DriverPath(const std::string& outputName) {
#if defined(_WIN32)
    return ExecutableDirectory() + "\\" + LibraryFileName(outputName);
#else
    return ExecutableDirectory() + "/" + LibraryFileName(outputName);
#endif
}

// Yields a full path ending in FakeCanDriver.dll or libFakeCanDriver.so, so loading depends
// neither on the working directory nor on the library search path.
std::string FakeDriverPath() {
    return DriverPath("FakeCanDriver");
}

// Going through char8_t makes the path read the bytes as UTF-8; from a plain std::string, Windows
// would take them in its narrow code page.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#if defined(_WIN32)
namespace {
// Works depth first, since RemoveDirectoryW takes only an empty directory. It stops at the first
// entry that fails, which can leave the tree partly removed.
bool RemoveTreeWin32(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A path that does not exist counts as removed, as it does for remove_all on the other
        // platform.
        return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ::DeleteFileW(path.c_str()) != 0;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Without skipping "." and ".." the recursion would enter the same directory again or
            // climb into its parent.
            if (name != L"." && name != L".." && !RemoveTreeWin32(path + L"\\" + name)) {
                ::FindClose(find);
                return false;
            }
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    // The search handle has to be closed by now, as an open one can keep the directory from being
    // removed.
    return ::RemoveDirectoryW(path.c_str()) != 0;
}
}  // namespace
#endif

void RemoveTree(const std::filesystem::path& path) {
#if defined(_WIN32)
    // Failure is thrown as filesystem_error, the type remove_all throws, so callers see one kind
    // of error.
    if (!RemoveTreeWin32(path.wstring())) {
        throw std::filesystem::filesystem_error(
            "cannot remove tree", path,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
#else
    std::filesystem::remove_all(path);
#endif
}

bool ModuleIsLoaded(const std::string& path) {
#if defined(_WIN32)
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
    // This lookup takes no reference on the module, so there is nothing to release.
    return ::GetModuleHandleW(wide.c_str()) != nullptr;
#else
    // RTLD_NOLOAD yields a handle only if the library is already resident. That handle counts as a
    // reference and must be closed, or the query itself would keep the library loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
#endif
}

std::string CurrentThreadName() {
#if defined(_WIN32)
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows versions lack the function; the name is then
    // reported as empty.
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (proc == nullptr) {
        return {};
    }
    PWSTR description = nullptr;
    auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(proc));
    if (FAILED(get(::GetCurrentThread(), &description)) || description == nullptr) {
        return {};
    }
    // Copied first, because the description is memory the caller must give back with LocalFree.
    std::wstring wide(description);
    ::LocalFree(description);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
#else
    // Linux thread names take at most 16 bytes with the null, and the zero fill leaves an empty
    // name if the call fails.
    char buffer[64] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer));
    return buffer;
#endif
}

// The sink holds `this`, so the object must stay alive until its destructor clears the sink. The
// level is set last, when the sink is already there to take the lines it lets through.
LogCapture::LogCapture(Logging::LogLevel level) {
    Logging::LogManager::SetSink([this](const Logging::LogEvent& event) {
        if (event.loggerName != "TavikCANopen") {
            return;
        }
        std::lock_guard lock(mutex_);
        lines_.emplace_back(event.level, std::string(event.message));
    });
    Logging::LogManager::SetLevel("TavikCANopen", level);
}

// Undoes the constructor in reverse. The level goes to Off, not back to an earlier value.
LogCapture::~LogCapture() {
    Logging::LogManager::SetLevel("TavikCANopen", Logging::LogLevel::Off);
    Logging::LogManager::SetSink(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [level, text] : lines_)
        out.push_back(text);
    return out;
}

// Matches exactly this level; it is no threshold, so more severe lines are left out.
std::vector<std::string> LogCapture::Lines(Logging::LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [l, text] : lines_) {
        if (l == level)
            out.push_back(text);
    }
    return out;
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

AssertCapture::AssertCapture() {
    Interop::Diagnostics::SetAssertHandler([this](std::string_view message) {
        std::lock_guard lock(mutex_);
        // A string_view owns nothing, so the text is copied to outlast the handler's call.
        messages_.emplace_back(message);
    });
}

AssertCapture::~AssertCapture() {
    Interop::Diagnostics::SetAssertHandler(nullptr);
}

std::vector<std::string> AssertCapture::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

// Polls about once a millisecond. The condition is tested before the clock, so it runs at least
// once even with a zero timeout, and one that turns true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<Interop::TavikCanInterface> LoadedInterface() {
    // Resetting before Load clears what an earlier test left in the fake and keeps whatever this
    // Load records.
    fake_driver::Reset();
    auto can = std::make_unique<Interop::TavikCanInterface>();
    can->Load(FakeDriverPath());
    return can;
}

}  // namespace tavikcan_test
