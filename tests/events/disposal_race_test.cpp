// Disposal and unloading racing with the driver's notifications and with each other.
// These faults show only under concurrency: each test repeats the race many times
// and checks what every round must leave behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::TavikCanInterface;

// Counts the "Free()" trace lines, and those among them written on another thread
// than the one that made the sink.
class FreeLines {
  public:
    FreeLines() : host_(std::this_thread::get_id()) {
        Logging::LogManager::SetSink([this](const Logging::LogEvent& event) {
            if (event.message != "Free()") {
                return;
            }
            all_.fetch_add(1);
            if (std::this_thread::get_id() != host_) {
                offHost_.fetch_add(1);
            }
        });
        Logging::LogManager::SetLevel("TavikCANopen", Logging::LogLevel::Trace);
    }
    ~FreeLines() {
        Logging::LogManager::SetLevel("TavikCANopen", Logging::LogLevel::Off);
        Logging::LogManager::SetSink(nullptr);
    }
    FreeLines(const FreeLines&) = delete;
    FreeLines& operator=(const FreeLines&) = delete;

    int All() const { return all_.load(); }
    int OffHost() const { return offHost_.load(); }

  private:
    const std::thread::id host_;
    std::atomic<int> all_{0};
    std::atomic<int> offHost_{0};
};

// Fires PDO notifications from a thread of its own until destroyed. With nothing
// queued, the fake's CAN_GetPDO answers "none pending", which is no error.
class NotificationStorm {
  public:
    NotificationStorm()
        : thread_([this] {
              while (!stop_.load()) {
                  fake_driver::FirePdo(8, 0);
              }
          }) {}
    ~NotificationStorm() {
        stop_ = true;
        thread_.join();
    }
    NotificationStorm(const NotificationStorm&) = delete;
    NotificationStorm& operator=(const NotificationStorm&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `round` up to `rounds` times, or fewer once `budget` is used up (sanitizer builds
// are many times slower) or a round failed; returns how many rounds ran.
template <class Round>
int Repeat(int rounds, Round round, std::chrono::seconds budget = std::chrono::seconds(8)) {
    const auto end = std::chrono::steady_clock::now() + budget;
    int done = 0;
    while (done < rounds && (done == 0 || std::chrono::steady_clock::now() < end) &&
           !::testing::Test::HasFailure()) {
        round(done);
        ++done;
    }
    return done;
}

TEST(DisposalRace, FreeNeverRunsOnTheNotificationThread) {
    auto can = LoadedInterface();
    can->RegisterApiEvents(true);
    int hostFrees = 0;
    {
        const FreeLines lines;
        const NotificationStorm storm;
        // Each Free may land while the notification thread is between its test of
        // the driver handle and its call of CAN_GetPDO. That notification must end
        // quietly, never run Free a second time on its own thread.
        hostFrees = Repeat(20000, [&](int) {
            can->Load(FakeDriverPath());
            can->Free();
        });
        EXPECT_EQ(lines.OffHost(), 0);
        EXPECT_EQ(lines.All(), hostFrees);
    }
    can->Dispose();
    fake_driver::Reset();
}

TEST(DisposalRace, DisposeOnTwoThreadsAtOnceTakesEffectOnce) {
    const FreeLines lines;
    Repeat(200, [&](int round) {
        auto can = LoadedInterface();
        std::atomic<int> ready{0};
        const auto dispose = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            can->Dispose();
        };
        std::thread first(dispose);
        std::thread second(dispose);
        first.join();
        second.join();
        ASSERT_TRUE(can->IsDisposed());
        // Disposal runs Free once; the second call did nothing.
        ASSERT_EQ(lines.All(), round + 1) << "round " << round;
    });
}

TEST(DisposalRace, DisposeWhileNotificationsFlowRunsFreeOnlyOnTheHost) {
    {
        const FreeLines lines;
        const NotificationStorm storm;
        const int rounds = Repeat(2000, [](int) {
            auto can = LoadedInterface();
            can->RegisterEvents([](std::shared_ptr<Interop::TavikCanPdo>) {}, nullptr);
            can->RegisterApiEvents(true);
            can->Dispose();
        });
        EXPECT_EQ(lines.OffHost(), 0);
        EXPECT_EQ(lines.All(), rounds);
    }
    EXPECT_EQ(TavikCanInterface::GetClass(), nullptr);
    fake_driver::Reset();
}

}  // namespace
