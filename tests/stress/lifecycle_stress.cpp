// Lifecycle stress: interface objects are built, loaded, registered, disposed and
// destroyed in every order the contract allows while the driver's notification thread
// fires PDOs (with and without overrun) and emergencies at full speed.
//
// The program checks little by itself; its worth is in running under AddressSanitizer
// and ThreadSanitizer, which report a double free, a use after free or a data race the
// moment one happens. It is bounded: each scenario runs a number of rounds, or until its
// share of the time budget is used up, whichever comes first.
//
//   tavikcan_lifecycle_stress [--rounds N] [--seconds S]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::TavikCanEmergency;
using Interop::TavikCanInterface;
using Interop::TavikCanPdo;
using Clock = std::chrono::steady_clock;

CAN_PDO PdoRecord(std::uint32_t cobId) {
    CAN_PDO record{};
    record.cobId = cobId;
    record.size = 2;
    record.data[0] = 0x12;
    record.data[1] = 0x34;
    return record;
}

// The driver's side: a thread of its own that fires notifications without pause and
// keeps a few PDOs queued, so that subscribers really run.
class Storm {
  public:
    Storm()
        : thread_([this] {
              std::uint32_t round = 0;
              CAN_EMCYMSG emergency{};
              emergency.errorCode = 0x1000;
              while (!stop_.load()) {
                  ++round;
                  if (fake_driver::PendingPdoFetches() < 4) {
                      fake_driver::QueuePdoFetches({{CAN_RESULT_SUCCESS, PdoRecord(0x181)}});
                  }
                  fake_driver::FirePdo(2, (round % 7 == 0) ? 1 : 0);
                  fake_driver::FireEmcy(0, 0, emergency, 5);
              }
          }) {}
    ~Storm() {
        stop_ = true;
        thread_.join();
    }
    Storm(const Storm&) = delete;
    Storm& operator=(const Storm&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<TavikCanInterface> Registered() {
    // The fake records every call; forgetting them each round keeps memory flat.
    fake_driver::Reset();
    auto can = std::make_unique<TavikCanInterface>();
    can->Load(FakeDriverPath());
    can->RegisterEvents([](std::shared_ptr<TavikCanPdo>) {},
                        [](std::shared_ptr<TavikCanEmergency>) {});
    can->RegisterApiEvents(true);
    return can;
}

// Starts `threads` threads at once (as far as a spin start allows) and joins them.
void AtOnce(int threads, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
}

// How often a subscriber really disposed its object (printed, so a run that never
// reached that path shows it).
std::atomic<long>& SubscriberDisposals() {
    static std::atomic<long> count{0};
    return count;
}

struct Scenario {
    const char* name;
    std::function<void()> round;
};

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"construct, load, register, dispose, destroy",
         [] {
             auto can = Registered();
             can->Dispose();
         }},
        {"construct, load, register, destroy without disposing", [] { auto can = Registered(); }},
        {"dispose on two threads at once",
         [] {
             auto can = Registered();
             AtOnce(2, [&](int) { can->Dispose(); });
         }},
        {"guards refused on two threads at once (each runs Free)",
         [] {
             auto can = Registered();
             can->Free();
             AtOnce(2, [&](int) {
                 for (int i = 0; i < 4; ++i) {
                     try {
                         (void)can->GetPdo();
                     } catch (const Interop::InvalidOperationException&) {
                         // the refusal a freed driver must give
                     }
                 }
             });
             can->Dispose();
         }},
        {"dispose from inside a subscriber while the host destroys",
         [] {
             auto can = Registered();
             // Shared with the subscriber: once the disposal it runs has ended, the
             // host may destroy the object and leave this round while the subscriber
             // is still returning, so the flag must not live on this round's stack.
             auto delivered = std::make_shared<std::atomic<bool>>(false);
             TavikCanInterface* raw = can.get();
             can->RegisterEvents(
                 [raw, delivered](std::shared_ptr<TavikCanPdo>) {
                     raw->Dispose();
                     delivered->store(true);
                     SubscriberDisposals().fetch_add(1);
                 },
                 nullptr);
             // Destroy as soon as a PDO is on its way, or after a short while.
             const auto until = Clock::now() + std::chrono::milliseconds(20);
             while (!delivered->load() && Clock::now() < until) {
                 std::this_thread::yield();
             }
             can.reset();
         }},
        {"objects built on two threads at once",
         [] {
             AtOnce(2, [](int t) {
                 auto can = Registered();
                 if (t == 0) {
                     can->Dispose();
                 }
             });
         }},
    };
    return scenarios;
}

long Argument(int argc, char** argv, const std::string& name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            char* end = nullptr;
            const long value = std::strtol(argv[i + 1], &end, 10);
            if (end != nullptr && *end == '\0' && value > 0) {
                return value;
            }
            std::fprintf(stderr, "bad value for %s: %s\n", name.c_str(), argv[i + 1]);
            std::exit(2);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = Argument(argc, argv, "--rounds", 400);
    const long seconds = Argument(argc, argv, "--seconds", 60);
    const auto& scenarios = Scenarios();
    const auto share = std::chrono::milliseconds(seconds * 1000) / scenarios.size();

    fake_driver::Reset();
    const Storm storm;
    for (const Scenario& scenario : scenarios) {
        const auto start = Clock::now();
        long done = 0;
        while (done < rounds && Clock::now() - start < share) {
            scenario.round();
            ++done;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::printf("%-58s %5ld rounds in %6lld ms\n", scenario.name, done,
                    static_cast<long long>(ms));
        std::fflush(stdout);
    }
    if (TavikCanInterface::GetClass() != nullptr) {
        std::fprintf(stderr, "error: a current instance outlived every object\n");
        return 1;
    }
    std::printf("subscribers that disposed their object: %ld\n", SubscriberDisposals().load());
    std::printf("lifecycle stress passed\n");
    return 0;
}
