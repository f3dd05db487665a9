// Notifications from the driver's own thread to the host's subscribers: routing,
// fetching, ordering, the two dispatchers and their lifecycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::TavikCanEmergency;
using Interop::TavikCanInterface;
using Interop::TavikCanPdo;
using Bytes = std::vector<std::uint8_t>;

// Builds a record as the fake driver hands it out on a fetch. The copy has no bound of its own, so
// the data must fit the record's data array; bytes beyond the given data stay zero.
CAN_PDO Record(std::uint32_t cobId, Bytes data) {
    CAN_PDO record{};
    record.cobId = cobId;
    record.size = static_cast<std::int32_t>(data.size());
    std::copy(data.begin(), data.end(), record.data);
    return record;
}

// The reserved bytes get 0xEE instead of zero, so that they would show in a comparison if they
// were taken for part of the manufacturer field, which is 1 to 5.
CAN_EMCYMSG Emergency(std::uint32_t code, std::uint8_t reg) {
    CAN_EMCYMSG message{};
    message.errorCode = code;
    message.errorRegister = reg;
    const std::uint8_t field[5] = {1, 2, 3, 4, 5};
    std::copy(field, field + 5, message.manufacturerErrorField);
    message.reserved[0] = message.reserved[1] = 0xEE;
    return message;
}

// Collects what the subscribers receive, from the dispatcher threads.
struct Received {
    // Guards the three vectors below. The PDO and the emergency dispatcher are separate threads
    // and both append to threadNames.
    std::mutex mutex;
    // May hold null pointers: a fetch that finds no pending PDO is delivered as one, so tests
    // check an element before they use it where that can happen.
    std::vector<std::shared_ptr<TavikCanPdo>> pdos;
    std::vector<std::shared_ptr<TavikCanEmergency>> emergencies;
    std::vector<std::string> threadNames;

    // The callback holds a plain pointer to this object, so the object must outlive every delivery
    // made through it.
    TavikCanInterface::PdoReceivedCallback PdoSubscriber() {
        return [this](std::shared_ptr<TavikCanPdo> pdo) {
            std::lock_guard lock(mutex);
            pdos.push_back(std::move(pdo));
            threadNames.push_back(CurrentThreadName());
        };
    }
    TavikCanInterface::EmergencyReceivedCallback EmergencySubscriber() {
        return [this](std::shared_ptr<TavikCanEmergency> emergency) {
            std::lock_guard lock(mutex);
            emergencies.push_back(std::move(emergency));
            threadNames.push_back(CurrentThreadName());
        };
    }
    // Takes the mutex itself, and std::mutex is not recursive. A test therefore waits on the count
    // first and locks only afterwards to look at the elements.
    std::size_t PdoCount() {
        std::lock_guard lock(mutex);
        return pdos.size();
    }
    std::size_t EmergencyCount() {
        std::lock_guard lock(mutex);
        return emergencies.size();
    }
};

// Gives each test a loaded interface whose two subscribers record into received. Tests that need
// other behaviour replace the subscribers through RegisterEvents.
class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        can = LoadedInterface();
        // The subscribers are set before the driver is told to notify, so that even the first
        // notification finds them in place.
        can->RegisterEvents(received.PdoSubscriber(), received.EmergencySubscriber());
        can->RegisterApiEvents(true);
    }
    void TearDown() override {
        // Lets notifications still running on the driver's thread finish before the interface
        // goes, while received is still there to take deliveries.
        fake_driver::WaitForNotifications();
        can.reset();
    }
    // Declared before can and so destroyed after it, because the registered callbacks point into
    // this object.
    Received received;
    std::unique_ptr<TavikCanInterface> can;
};

TEST_F(Dispatch, PdosArriveInOrderOnThePdoThread) {
    // More than 256 entries, so the payload byte wraps: entry 300 carries 44. The check below
    // casts its index the same way.
    constexpr int kCount = 500;
    for (int i = 0; i < kCount; ++i) {
        // The record is queued before the notification is fired, because the notification carries
        // only a count and the fetch it triggers takes the record from this queue.
        fake_driver::QueuePdoFetches({{1, Record(0x180 + static_cast<std::uint32_t>(i % 100),
                                                 {static_cast<std::uint8_t>(i), 0x5A})}});
        fake_driver::FirePdoAsync(1, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return received.PdoCount() == kCount; }));
    std::lock_guard lock(received.mutex);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_NE(received.pdos[static_cast<std::size_t>(i)], nullptr);
        EXPECT_EQ(received.pdos[static_cast<std::size_t>(i)]->Data()[0],
                  static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(received.threadNames.front(), "Pdo Receive");
    EXPECT_EQ(fake_driver::GetCall(Entry::GetPDO, 0).thread, fake_driver::NotificationThreadId())
        << "PDOs are fetched on the driver's notification thread";
}

// The dispatcher watches for the next entry for a few microseconds before it sleeps.
// Posting with gaps that sweep across that moment, in bursts of one (one entry in
// flight) and of three (entries posted while earlier ones are being delivered), each
// burst awaited before the next, must lose nothing, strand nothing and keep the order,
// whichever side of the boundary each entry lands on.
TEST_F(Dispatch, EntriesPostedAsTheDispatcherGoesToSleepAreNeverStranded) {
    constexpr int kCount = 900;
    // Spins instead of sleeping, since a sleep is far too coarse for steps of 0.2 us.
    const auto spinFor = [](std::chrono::nanoseconds gap) {
        const auto until = std::chrono::steady_clock::now() + gap;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    for (const int burst : {1, 3}) {
        SCOPED_TRACE("bursts of " + std::to_string(burst));
        {
            // Every entry of the previous round has been awaited by now, so nothing late can land
            // in the cleared vector.
            std::lock_guard lock(received.mutex);
            received.pdos.clear();
        }
        for (int i = 0; i < kCount; ++i) {
            // 0 to 60 us in steps of 0.2 us: before, at and after the spin's end.
            spinFor(std::chrono::nanoseconds((i % 300) * 200));
            // The index is spread over two bytes, low byte first, because one byte cannot tell 900
            // entries apart: 899 is 0x383 and travels as 83 03.
            fake_driver::QueuePdoFetches({{1, Record(0x181, {static_cast<std::uint8_t>(i),
                                                             static_cast<std::uint8_t>(i >> 8)})}});
            // Posts from the test thread rather than through the fake driver's notification
            // thread, whose scheduling would blur the gap just spun.
            can->ApiPdoReceiveEvent(1, 0);
            // With bursts of three the wait comes after i = 2, 5, 8 and so on; with bursts of one
            // it comes after each entry. 900 is divisible by three, so the last burst is awaited
            // too.
            if (i % burst == burst - 1) {
                ASSERT_TRUE(WaitFor([&] {
                    return received.PdoCount() == static_cast<std::size_t>(i + 1);
                })) << "entry "
                    << i << " stranded";
            }
        }
        std::lock_guard lock(received.mutex);
        for (int i = 0; i < kCount; ++i) {
            const auto& pdo = received.pdos[static_cast<std::size_t>(i)];
            ASSERT_NE(pdo, nullptr);
            ASSERT_EQ(pdo->Data()[0] | (pdo->Data()[1] << 8), i) << "out of order at " << i;
        }
    }
}

// A notification for three PDOs makes three fetches. The one that reports nothing pending becomes
// a null pointer in its place in the order, so subscribers have to expect null.
TEST_F(Dispatch, AbsentEntryIsDeliveredAndTheLoopGoesOn) {
    fake_driver::QueuePdoFetches(
        {{1, Record(0x181, {1})}, {CAN_RESULT_NO_PDO_PENDING, {}}, {1, Record(0x182, {2})}});
    fake_driver::FirePdoAsync(3, 1 /* an overrun changes no delivery */);
    ASSERT_TRUE(WaitFor([&] { return received.PdoCount() == 3; }));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.pdos[0]->CobId(), 0x181u);
    EXPECT_EQ(received.pdos[1], nullptr);
    EXPECT_EQ(received.pdos[2]->CobId(), 0x182u);
}

TEST_F(Dispatch, OverrunsAreCountedAndLoggedOncePerEpisode) {
    LogCapture capture(Logging::LogLevel::Error);
    // overrun flags of successive notifications: two episodes, four overruns
    const std::vector<std::int32_t> flags = {0, 1, 1, 1, 0, 0, 1, 0};
    // The second flag starts an episode and is logged with total 1; the next two raise the total
    // to 3 silently. A zero ends the episode, so the later 1 is logged anew with total 4.
    for (const std::int32_t overrun : flags) {
        fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
        fake_driver::FirePdoAsync(1, overrun);
    }
    ASSERT_TRUE(WaitFor([&] { return received.PdoCount() == flags.size(); }))
        << "every PDO is still delivered";
    EXPECT_EQ(can->PdoOverrunCount(), 4u);
    const auto errors = capture.Lines(Logging::LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("overrun 1 since start"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("overrun 4 since start"), std::string::npos) << errors[1];
    // The producer called by a host counts the same way.
    can->ApiPdoReceiveEvent(0, 1);
    EXPECT_EQ(can->PdoOverrunCount(), 5u);
    can->Dispose();
    EXPECT_EQ(can->PdoOverrunCount(), 5u) << "still readable after disposal";
}

// The failing second fetch raises an error on the driver's thread. It is logged there instead of
// being passed on to the driver, and the PDO fetched before it is still delivered.
TEST_F(Dispatch, FailedFetchEndsTheLoopWithoutEscapingIntoTheDriver) {
    LogCapture capture(Logging::LogLevel::Error);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}, {-2, {}}, {1, Record(0x183, {3})}});
    fake_driver::FirePdoAsync(3, 0);
    // Delivery of the first PDO does not prove that the fetch loop has ended, since it happens on
    // another thread. The pending count and the log are read only after the notification has
    // returned.
    fake_driver::WaitForNotifications();
    ASSERT_TRUE(WaitFor([&] { return received.PdoCount() == 1; }));
    EXPECT_EQ(fake_driver::PendingPdoFetches(), 1u) << "the third PDO is not fetched";
    const auto errors = capture.Lines(Logging::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("TavikCanInterface->GetPdo: -2"), std::string::npos) << errors[0];
}

// Unlike the route through the driver, a direct call passes the fetch error to its caller, with
// the driver's result as the error code.
TEST_F(Dispatch, ProducerCalledDirectlyRaisesTheFetchError) {
    EXPECT_NO_THROW(can->ApiPdoReceiveEvent(0, 0));
    // Zero and negative counts both mean no fetch at all, which the call count below confirms.
    EXPECT_NO_THROW(can->ApiPdoReceiveEvent(-3, 0));
    EXPECT_EQ(fake_driver::CallCount(Entry::GetPDO), 0u);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}, {-2, {}}, {1, Record(0x183, {3})}});
    try {
        can->ApiPdoReceiveEvent(3, 0);
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_EQ(e.ErrorCode(), -2);
    }
    // The PDO fetched before the failure was already handed to the dispatcher, so the exception
    // does not take it back.
    ASSERT_TRUE(WaitFor([&] { return received.PdoCount() == 1; }));
    can->Free();
    // Once the driver has been freed, the call is refused with a different exception than a failed
    // fetch.
    EXPECT_THROW(can->ApiPdoReceiveEvent(1, 0), Interop::InvalidOperationException);
}

TEST_F(Dispatch, EmergencyBecomesAValueObjectAndADebugLine) {
    LogCapture capture(Logging::LogLevel::Debug);
    fake_driver::FireEmcyAsync(3, -7, Emergency(0xFF00, 0x01), 5);
    // The code has its top bit set, which makes it negative as a signed 32-bit value, while the
    // debug line still prints it as 80001000. The register 0x81 likewise appears as 81, in
    // hexadecimal without a prefix.
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x80001000u, 0x81), 127);
    ASSERT_TRUE(WaitFor([&] { return received.EmergencyCount() == 2; }));
    std::lock_guard lock(received.mutex);
    const auto& first = *received.emergencies[0];
    EXPECT_EQ(first.ErrorType(), 3);
    EXPECT_EQ(first.BridgeError(), -7);
    EXPECT_EQ(first.ErrorCode(), 0xFF00);
    EXPECT_EQ(first.ErrorRegister(), 1);
    EXPECT_EQ(first.NodeId(), 5);
    // Exactly five bytes are expected; the 0xEE reserved bytes of the record must not follow them.
    EXPECT_EQ(Bytes(first.ManufacturerErrorField.begin(), first.ManufacturerErrorField.end()),
              (Bytes{1, 2, 3, 4, 5}));
    EXPECT_LT(received.emergencies[1]->ErrorCode(), 0) << "top bit set reads as negative";
    EXPECT_EQ(received.threadNames.front(), "Emcy Receive");
    EXPECT_EQ(capture.Lines(Logging::LogLevel::Debug),
              (std::vector<std::string>{
                  "Processing Api EmergencyError callback - register: 1, code: FF00",
                  "Processing Api EmergencyError callback - register: 81, code: 80001000"}));
}

// A gate that holds a subscriber until the test opens it. A mutex and a condition
// variable rather than std::latch: GCC 12's atomic wait, which std::latch uses, can
// lose a wake-up outside Linux. Destroying the gate opens it, so that a failed
// assertion shows as a failure and not as a dispatcher that never ends.
class Gate {
  public:
    ~Gate() { Open(); }
    void Open() {
        {
            // The flag changes under the mutex, so a waiter cannot check it, find it false and
            // then miss the notification before it goes to sleep.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The predicate handles both spurious wake-ups and a gate opened before the wait began.
        // The gate never closes again, so later entries pass straight through.
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST_F(Dispatch, SlowPdoSubscriberDoesNotDelayEmergencies) {
    // Shared with the subscriber, which may still run when the test body ends; opened
    // on every way out, so that a failed assertion shows as a failure and not as a
    // dispatcher that never ends.
    const auto gate = std::make_shared<Gate>();
    // Owns nothing: its deleter ignores the pointer and only opens the gate. The copy of gate held
    // by the deleter keeps the object alive until then.
    const std::shared_ptr<Gate> opener(gate.get(), [gate](Gate*) { gate->Open(); });
    const auto pdoCalls = std::make_shared<std::atomic<int>>(0);
    can->RegisterEvents(
        [gate, pdoCalls](std::shared_ptr<TavikCanPdo>) {
            ++*pdoCalls;
            gate->Wait();
        },
        received.EmergencySubscriber());
    // Two PDOs are needed: the first blocks the subscriber at the gate, and the second shows that
    // its dispatcher makes no progress meanwhile.
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}, {1, Record(0x182, {2})}});
    fake_driver::FirePdoAsync(2, 0);
    ASSERT_TRUE(WaitFor([&] { return pdoCalls->load() == 1; }));
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x1000, 1), 2);
    EXPECT_TRUE(WaitFor([&] { return received.EmergencyCount() == 1; }));
    EXPECT_EQ(pdoCalls->load(), 1) << "the PDO dispatcher is still blocked";
    gate->Open();
    // The second call can come only after the first has left the gate, which shows that the
    // blocked dispatcher resumes and still has its entry.
    EXPECT_TRUE(WaitFor([&] { return pdoCalls->load() == 2; }));
}

TEST_F(Dispatch, SubscriberReplacedFromInsideAppliesToTheEntriesThatFollow) {
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo>) {
            ++firstCalls;
            // This replaces the callable that is executing at this moment, so nothing it captured
            // is used after the call.
            can->RegisterEvents([&](std::shared_ptr<TavikCanPdo>) { ++secondCalls; }, nullptr);
        },
        nullptr);
    fake_driver::QueuePdoFetches(
        {{1, Record(0x181, {1})}, {1, Record(0x182, {2})}, {1, Record(0x183, {3})}});
    fake_driver::FirePdoAsync(3, 0);
    // Of the three entries the first goes to the old subscriber and the other two to the new one,
    // although all came from a single notification.
    ASSERT_TRUE(WaitFor([&] { return secondCalls.load() == 2; }));
    EXPECT_EQ(firstCalls.load(), 1);
}

TEST_F(Dispatch, EntriesTakenWithoutSubscriberAreDropped) {
    // The subscriber removes itself on the first entry; the two entries behind it in
    // the same batch are taken with no subscriber and dropped, not delivered.
    std::atomic<int> calls{0};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo>) {
            can->RegisterEvents(nullptr, nullptr);
            // Counted once the removal is done: the test registers anew only then, so
            // this removal can never undo the new registration.
            ++calls;
        },
        nullptr);
    fake_driver::QueuePdoFetches(
        {{1, Record(0x181, {1})}, {1, Record(0x182, {2})}, {1, Record(0x183, {3})}});
    fake_driver::FirePdoAsync(3, 0);
    fake_driver::WaitForNotifications();
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
    // Delivery resumes for entries that come after a new registration.
    std::atomic<bool> markerSeen{false};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo> pdo) {
            // Only the marker counts. One of the earlier entries that had not yet been taken when
            // this subscriber was registered could still arrive here, and a null entry is possible
            // in principle.
            if (pdo && pdo->CobId() == 0x7FF) {
                markerSeen = true;
            }
        },
        nullptr);
    fake_driver::QueuePdoFetches({{1, Record(0x7FF, {})}});
    fake_driver::FirePdoAsync(1, 0);
    ASSERT_TRUE(WaitFor([&] { return markerSeen.load(); }));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(Dispatch, ThrowingSubscriberNeverEndsItsDispatcher) {
    LogCapture capture(Logging::LogLevel::Error);
    std::atomic<int> calls{0};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo>) {
            // The count goes up before the throw, so the second entry sees 2 and returns normally.
            // Reaching 2 thus proves that the dispatcher outlived the exception.
            if (++calls == 1) {
                throw std::runtime_error("subscriber failed");
            }
        },
        nullptr);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}, {1, Record(0x182, {2})}});
    fake_driver::FirePdoAsync(2, 0);
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !capture.Lines(Logging::LogLevel::Error).empty(); }));
    EXPECT_NE(capture.Lines(Logging::LogLevel::Error)[0].find("subscriber failed"),
              std::string::npos);
}

// Both calls run on the PDO dispatcher's thread, which trips an assertion for each, yet the driver
// must still receive them. The check reports the misuse without blocking the call.
TEST_F(Dispatch, TransmitFromThePdoThreadIsReportedAndStillSent) {
    AssertCapture asserts;
    std::atomic<bool> done{false};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo> pdo) {
            can->TransmitPdo(pdo);
            can->RequestPdo(pdo);
            // Set last, so that both assertion messages and both driver calls are complete when
            // the test thread reads them.
            done = true;
        },
        nullptr);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
    fake_driver::FirePdoAsync(1, 0);
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(
        asserts.Messages(),
        (std::vector<std::string>{"TransmitPdo cannot be called by the pdo processing thread.",
                                  "RequestPdo cannot be called by the pdo processing thread."}));
    EXPECT_EQ(fake_driver::CallCount(Entry::TransmitPDO), 1u);
    EXPECT_EQ(fake_driver::CallCount(Entry::RequestPDO), 1u);
}

TEST(RegisterApiEvents, HandsTheDriverTheForwardersOrNothing) {
    auto can = LoadedInterface();
    LogCapture capture;
    can->RegisterApiEvents(false);
    // The recorded argument holds two callback pointers. Disabling the events passes both as null,
    // hence the zero bytes.
    EXPECT_EQ(fake_driver::GetCall(Entry::RegisterEvents, 0).bytes, Bytes(2 * sizeof(void*), 0));
    can->RegisterApiEvents(true);
    can->RegisterApiEvents(true);
    const auto first = fake_driver::GetCall(Entry::RegisterEvents, 1).bytes;
    EXPECT_NE(first, Bytes(2 * sizeof(void*), 0));
    // Enabling twice must hand over the same two function pointers again; the driver does not get
    // new ones per call.
    EXPECT_EQ(fake_driver::GetCall(Entry::RegisterEvents, 2).bytes, first);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"RegisteredEvents - False.", "RegisteredEvents - True.",
                                        "RegisteredEvents - True."}));
}

TEST(RegisterApiEvents, RefusedRegistrationStillStoresTheRoute) {
    auto can = LoadedInterface();
    Received received;
    can->RegisterEvents(received.PdoSubscriber(), nullptr);
    // Makes the driver answer the next registration with -9, which surfaces as an exception
    // carrying the method name and the result.
    fake_driver::QueueResults(Entry::RegisterEvents, {-9});
    try {
        can->RegisterApiEvents(true);
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_STREQ(e.what(), "TavikCanInterface->RegisterApiEvents: -9");
    }
    // Despite that exception a notification still finds its way to this object and its subscriber,
    // so a caller must not take the error to mean that nothing was registered.
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
    fake_driver::FirePdoAsync(1, 0);
    EXPECT_TRUE(WaitFor([&] { return received.PdoCount() == 1; }));
    fake_driver::WaitForNotifications();
}

TEST(RegisterApiEvents, GuardRefusesWithoutDriver) {
    // Clears what earlier tests recorded, so that the total of zero at the end really shows that
    // the guard acted before any driver call.
    fake_driver::Reset();
    TavikCanInterface can;
    try {
        can.RegisterApiEvents(true);
        FAIL() << "no error";
    } catch (const Interop::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(),
                     "TavikCanOpen DLL handle is invalid, call to method [RegisterApiEvents] not "
                     "allowed.");
    }
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);
}

// Storing subscribers needs no loaded driver, only an object that has not been disposed.
TEST(RegisterEvents, WorksBeforeLoadAndNotAfterDisposal) {
    TavikCanInterface can;
    EXPECT_NO_THROW(can.RegisterEvents(nullptr, nullptr));
    can.Dispose();
    EXPECT_THROW(can.RegisterEvents(nullptr, nullptr), Interop::ObjectDisposedException);
}

TEST(Routing, NotificationsReachTheMostRecentlyConstructedObject) {
    auto a = LoadedInterface();
    Received forA;
    a->RegisterEvents(forA.PdoSubscriber(), forA.EmergencySubscriber());
    auto b = std::make_unique<TavikCanInterface>();
    b->Load(FakeDriverPath());
    Received forB;
    b->RegisterEvents(forB.PdoSubscriber(), forB.EmergencySubscriber());
    // The events are enabled through a, yet b was constructed later and receives both
    // notifications. The object that enables the events does not decide where they go.
    a->RegisterApiEvents(true);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
    fake_driver::FirePdoAsync(1, 0);
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x1000, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return forB.PdoCount() == 1 && forB.EmergencyCount() == 1; }));
    EXPECT_EQ(forA.PdoCount() + forA.EmergencyCount(), 0u);
    fake_driver::WaitForNotifications();
}

TEST(Lifecycle, DisposeFromInsideASubscriberDoesNotDeadlock) {
    auto can = LoadedInterface();
    std::atomic<bool> disposed{false};
    can->RegisterEvents(
        [&](std::shared_ptr<TavikCanPdo>) {
            // Runs on the dispatcher's own thread, so a disposal that waited for that thread to
            // end would wait for itself.
            can->Dispose();
            disposed = true;
        },
        nullptr);
    can->RegisterApiEvents(true);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
    fake_driver::FirePdoAsync(1, 0);
    ASSERT_TRUE(WaitFor([&] { return disposed.load(); }));
    EXPECT_TRUE(can->IsDisposed());
    // Notifications that reach the disposed current instance are dropped.
    fake_driver::FirePdoAsync(1, 0);
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x1000, 1), 1);
    fake_driver::WaitForNotifications();
    EXPECT_EQ(fake_driver::CallCount(Entry::GetPDO), 1u);
}

TEST(Lifecycle, DestructionFromInsideASubscriberDoesNotDeadlock) {
    // Ownership is released because the subscriber deletes the object; a unique_ptr would delete
    // it a second time at the end of the test.
    auto* can = LoadedInterface().release();
    std::atomic<bool> destroyed{false};
    can->RegisterEvents(nullptr, [&](std::shared_ptr<TavikCanEmergency>) {
        // The next line still uses the closure after the object is gone, so the running callable
        // has to stay alive until it returns.
        delete can;
        destroyed = true;
    });
    can->RegisterApiEvents(true);
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x1000, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
    EXPECT_EQ(TavikCanInterface::GetClass(), nullptr);
    fake_driver::FireEmcyAsync(0, 0, Emergency(0x1000, 1), 1);  // reaches no object
    fake_driver::WaitForNotifications();
}

// Holds a fetch inside the object, deletes the object on another thread and checks that the
// deletion finishes only after the fetch is let go.
TEST(Lifecycle, DestructionWaitsForANotificationInFlight) {
    auto* can = LoadedInterface().release();
    can->RegisterApiEvents(true);
    // A trace sink that blocks holds the notification inside the object.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    Logging::LogManager::SetSink([&](const Logging::LogEvent& event) {
        // A prefix test: rfind with position 0 can match only at the start. Other messages pass
        // without blocking, so just the fetch is held.
        if (event.message.rfind("GetPdo - ", 0) != 0) {
            return;
        }
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread read inside and later set
        // release.
        changed.wait(lock, [&] { return release; });
    });
    // The message that the sink blocks on is written at trace level, so without this the
    // notification would never stop there.
    Logging::LogManager::SetLevel("TavikCANopen", Logging::LogLevel::Trace);
    fake_driver::QueuePdoFetches({{1, Record(0x181, {1})}});
    fake_driver::FirePdoAsync(1, 0);
    {
        std::unique_lock lock(mutex);
        // The time limit turns a notification that never arrives into a failed assertion instead
        // of an endless wait.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    std::atomic<bool> destroyed{false};
    // The delete is expected to block, so it needs its own thread; the test thread must stay free
    // to open the way.
    std::thread destroyer([&] {
        delete can;
        destroyed = true;
    });
    // Give a destructor that does not wait every chance to finish early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    fake_driver::WaitForNotifications();
    Logging::LogManager::SetLevel("TavikCANopen", Logging::LogLevel::Off);
    // The sink captures local variables by reference, so it is removed before they go out of
    // scope.
    Logging::LogManager::SetSink(nullptr);
}

// Notifications are fired without pause from a second thread while objects are constructed,
// loaded, registered and destroyed, so they hit every stage of an object's life as well as moments
// with no object at all.
TEST(Lifecycle, ManyObjectsComeAndGoWhileNotificationsRun) {
    fake_driver::Reset();
    std::atomic<bool> stop{false};
    std::thread firing([&] {
        while (!stop.load()) {
            fake_driver::FirePdo(1, 0);
            fake_driver::FireEmcy(0, 0, Emergency(0x1000, 1), 1);
        }
    });
    // A std::thread destroyed while still joinable ends the program, so both the normal path and
    // the exception path have to stop and join it.
    const auto stopFiring = [&] {
        stop = true;
        firing.join();
    };
    try {
        for (int i = 0; i < 50; ++i) {
            auto can = std::make_unique<TavikCanInterface>();
            can->Load(FakeDriverPath());
            can->RegisterEvents([](std::shared_ptr<TavikCanPdo>) {},
                                [](std::shared_ptr<TavikCanEmergency>) {});
            can->RegisterApiEvents(true);
            // Half of the 50 objects are disposed explicitly before destruction and the others
            // only destroyed, so both ways of shutting down meet running notifications.
            if (i % 2 == 0) {
                can->Dispose();
            }
        }
    } catch (...) {
        stopFiring();
        throw;
    }
    stopFiring();
    // Each object must have withdrawn itself as the current one, so none is left to receive
    // notifications.
    EXPECT_EQ(TavikCanInterface::GetClass(), nullptr);
}

}  // namespace
