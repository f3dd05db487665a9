// Helpers shared by the library's tests: the fake driver's paths, a log capture,
// an assertion capture and a condition wait with a generous deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_driver_control.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan_test {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace Logging = Tavik::Metrology::Common::Logging;

/// Full path of a driver library built beside the test executables.
std::string DriverPath(const std::string& outputName);
/// Full path of the fake driver.
std::string FakeDriverPath();
/// UTF-8 text <-> filesystem paths (C++20 spells UTF-8 as char8_t).
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8(const std::filesystem::path& path);

/// std::filesystem::remove_all, also for trees with paths longer than 260 units: the
/// MinGW runtime cannot walk those, the Win32 calls can. Raises on failure.
void RemoveTree(const std::filesystem::path& path);

/// Whether a module of that path is loaded in the process (asks without loading).
bool ModuleIsLoaded(const std::string& path);
/// The calling thread's name as the operating system knows it.
std::string CurrentThreadName();

/// File name of a shared library as the platform spells it ("libX.so" or "X.dll").
std::string LibraryFileName(const std::string& outputName);

/// Captures the lines of the logger "TavikCANopen" at the chosen level; restores
/// the default sink and level when destroyed.
class LogCapture {
  public:
    explicit LogCapture(Logging::LogLevel level = Logging::LogLevel::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    std::vector<std::string> Lines(Logging::LogLevel level) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Logging::LogLevel, std::string>> lines_;
};

/// Captures failed diagnostic assertions; restores the default handler when destroyed.
class AssertCapture {
  public:
    AssertCapture();
    ~AssertCapture();
    std::vector<std::string> Messages() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

/// Waits until `condition` holds, polling, for at most `timeout`. Returns whether it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// An interface object with the fake driver loaded and reset.
std::unique_ptr<Interop::TavikCanInterface> LoadedInterface();

/// The raw bytes of a record, for comparing with what the fake recorded.
template <class T>
std::vector<std::uint8_t> BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return std::vector<std::uint8_t>(p, p + sizeof(T));
}

}  // namespace tavikcan_test
