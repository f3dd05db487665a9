// Thread names on Windows are thread descriptions: a host thread named through
// SetThreadDescription, by code that knows nothing of this library, appears under that
// name in the library's log lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace tavikcan_test;

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn LookUpSetThreadDescription() {
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
}

class LoggerThreadNames : public ::testing::Test {
  protected:
    void SetUp() override {
        Logging::LogManager::SetSink([this](const Logging::LogEvent& event) {
            if (event.loggerName == kLogger) {
                std::lock_guard lock(mutex);
                threadNames.emplace_back(event.threadName);
            }
        });
        Logging::LogManager::SetLevel(kLogger, Logging::LogLevel::Trace);
    }
    void TearDown() override {
        Logging::LogManager::ClearLevel(kLogger);
        Logging::LogManager::SetSink(nullptr);
    }

    static constexpr const char* kLogger = "WindowsThreadNameTest";
    std::mutex mutex;
    std::vector<std::string> threadNames;
};

TEST_F(LoggerThreadNames, DescriptionSetOutsideTheLibraryNamesTheLines) {
    const SetThreadDescriptionFn setDescription = LookUpSetThreadDescription();
    if (setDescription == nullptr) {
        GTEST_SKIP() << "this Windows has no thread descriptions";
    }
    std::thread host([&] {
        // "Hôst Wörker Ω", from UTF-16 units.
        ASSERT_TRUE(
            SUCCEEDED(setDescription(::GetCurrentThread(), L"H\u00f4st W\u00f6rker \u03a9")));
        Logging::LogManager::GetLogger(kLogger).Trace("one line");
    });
    host.join();
    std::thread unnamed([&] { Logging::LogManager::GetLogger(kLogger).Trace("another line"); });
    unnamed.join();
    std::lock_guard lock(mutex);
    EXPECT_EQ(threadNames, (std::vector<std::string>{"Hôst Wörker Ω", ""}));
}

}  // namespace

namespace {

// Every interface object names its two dispatcher threads; those threads end when the
// object goes. A name kept in a thread_local std::string would be destroyed after
// MinGW had freed the thread's storage, freeing whatever the heap had put there since.
TEST(WindowsThreadNames, NamedThreadsEndWithoutCorruptingTheHeap) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < 3; ++i) {
        churn.emplace_back([&] {
            // Keeps the heap busy reusing freed blocks while the named threads end.
            std::vector<std::string> texts;
            while (!stop.load()) {
                texts.emplace_back(40, 'x');
                if (texts.size() > 64) {
                    texts.clear();
                }
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        Interop::TavikCanInterface can;
    }
    stop = true;
    for (auto& thread : churn) {
        thread.join();
    }
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        EXPECT_TRUE(::HeapValidate(heaps[i], 0, nullptr)) << "heap " << i;
    }
}

}  // namespace
