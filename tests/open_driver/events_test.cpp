// PDOs, remote requests and emergencies through the open driver, and unloading it
// while its notifications are registered.
#include <atomic>
#include <mutex>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

// What the notifications brought; the notifications are plain C functions.
struct Recorder {
    // Guards the three vectors and getPdo, which the notifications and the test thread both touch.
    // The atomics below are read without it.
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> announcements;  // count, overrun
    std::vector<CAN_PDO> fetched;
    // The members follow the parameter order of the notification, because OnEmergency fills them
    // by position.
    struct Emergency {
        std::int32_t errorType;
        std::int32_t bridgeError;
        CAN_EMCYMSG message;
        std::uint8_t node;
    };
    std::vector<Emergency> emergencies;
    CAN_GetPDOFn getPdo = nullptr;  // fetch from inside the notification, as the library does
    // Set by the test once Unload has returned; from then on both notifications count themselves
    // in callsAfterUnload.
    std::atomic<bool> unloaded{false};
    std::atomic<int> callsAfterUnload{0};
    std::atomic<int> calls{0};

    // The recorder outlives a single test, so leftovers of the previous one have to go before new
    // notifications can arrive.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        announcements.clear();
        fetched.clear();
        emergencies.clear();
        getPdo = nullptr;
        unloaded = false;
        callsAfterUnload = 0;
        calls = 0;
    }
};
// Global because the notification signatures have no context argument through which a test could
// pass its own recorder.
Recorder recorder;

// Records the announcement first and then makes as many fetches as were announced, if the test
// supplied getPdo. A fetch that does not succeed is skipped and not repeated.
void TAVIKCAN_CDECL OnPdos(std::int32_t count, std::int32_t overrun) {
    if (recorder.unloaded) {
        ++recorder.callsAfterUnload;
    }
    // Copied under the lock and called without it, so the call back into the driver never happens
    // while the recorder is held.
    CAN_GetPDOFn getPdo = nullptr;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.announcements.emplace_back(count, overrun);
        getPdo = recorder.getPdo;
    }
    // Counted once recorded: a test that waits for the count then reads the announcement.
    ++recorder.calls;
    for (std::int32_t i = 0; getPdo != nullptr && i < count; ++i) {
        CAN_PDO pdo{};
        if (getPdo(&pdo) == TAVIKCAN_RESULT_SUCCESS) {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.fetched.push_back(pdo);
        }
    }
}

void TAVIKCAN_CDECL OnEmergency(std::int32_t errorType, std::int32_t bridgeError,
                                CAN_EMCYMSG message, std::uint8_t node) {
    if (recorder.unloaded) {
        ++recorder.callsAfterUnload;
    }
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.emergencies.push_back({errorType, bridgeError, message, node});
}

class OpenDriverEvents : public SimulatorTest {
  protected:
    void SetUp() override {
        // Reset comes first, so the recorder is already empty when the base class sets up the
        // driver and simulator.
        recorder.Reset();
        SimulatorTest::SetUp();
    }
    void TearDown() override {
        // A test may have unloaded the driver already, and then the table holds null pointers.
        // Otherwise the notifications are removed while the driver is still there to be called.
        if (driver_.Loaded()) {
            Api().RegisterEvents(nullptr, nullptr);
        }
        SimulatorTest::TearDown();
    }

    // Only the first data byte is set; it serves as a running number. The other bytes keep the
    // defaults of CanFrame.
    static sim::CanFrame Frame(std::uint32_t id, std::uint8_t first, std::uint8_t dlc = 2) {
        sim::CanFrame f;
        f.id = id;
        f.dlc = dlc;
        f.data[0] = first;
        return f;
    }

    // A heartbeat of an otherwise absent node, to learn when the driver has seen all
    // frames put on the bus before it (one bus, one order).
    void Barrier(std::uint8_t marker) {
        // A heartbeat uses 0x700 plus the node number, so marker 100 is sent as 0x764. The marker
        // must be below 128 to index the table, and must belong to a node not seen before in the
        // test, or the wait could end on an older entry.
        Sim().InjectFrame(Frame(0x700u + marker, 0x05, 1));
        ASSERT_TRUE(WaitUntil([&] {
            std::uint8_t table[128] = {};
            return Api().EnumerateNodes(table) == TAVIKCAN_RESULT_SUCCESS && table[marker] == 2;
        }));
    }

    static CAN_PDO Pdo(std::uint32_t cobId, std::int32_t size = 0) {
        CAN_PDO pdo{};
        pdo.cobId = cobId;
        pdo.size = size;
        return pdo;
    }
};

TEST_F(OpenDriverEvents, RegisteredPdosAreBufferedAndAnnouncedFetchedInsideTheNotification) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.getPdo = Api().GetPDO;
    }
    // Room for 64 is more than the 20 matching frames, so no overrun can occur even if the
    // notifications lag behind.
    ASSERT_EQ(Api().SetPDOBufferSize(64), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterPDO(Pdo(0x181)), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterEvents(&OnPdos, &OnEmergency), TAVIKCAN_RESULT_SUCCESS);
    for (std::uint8_t i = 0; i < 20; ++i) {
        Sim().InjectFrame(Frame(0x181, i));
        Sim().InjectFrame(Frame(0x182, i));  // not registered
    }
    // Waiting for the fetched PDOs also covers the announcements, since OnPdos records each
    // announcement before it fetches.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.fetched.size() >= 20;
    }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.fetched.size(), 20u);
    for (std::uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(recorder.fetched[i].cobId, 0x181u);
        EXPECT_EQ(recorder.fetched[i].size, 2);
        EXPECT_EQ(recorder.fetched[i].data[0], i);
    }
    // The counts add up to exactly 20 only because each notification empties what it was told of
    // before it returns. PDOs left in the buffer would be announced again and counted twice.
    std::int32_t announced = 0;
    for (const auto& [count, overrun] : recorder.announcements) {
        announced += count;
        EXPECT_EQ(overrun, 0);
    }
    EXPECT_EQ(announced, 20);
}

TEST_F(OpenDriverEvents, FullBufferKeepsTheNewestAndReportsTheOverrun) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().SetPDOBufferSize(4), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterPDO(Pdo(0x281)), TAVIKCAN_RESULT_SUCCESS);
    // Ten frames meet a buffer of 4, so 1 to 6 are pushed out and 7 to 10 stay.
    for (std::uint8_t i = 1; i <= 10; ++i) {
        Sim().InjectFrame(Frame(0x281, i));
    }
    // All ten frames must have reached the driver before the notification is registered. Otherwise
    // the announcement could come early, with a smaller count or without the overrun.
    Barrier(100);
    // The notification announces what is buffered, with the overrun.
    ASSERT_EQ(Api().RegisterEvents(&OnPdos, nullptr), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return recorder.calls.load() >= 1; }));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ASSERT_EQ(recorder.announcements.size(), 1u);
        EXPECT_EQ(recorder.announcements[0], (std::pair<std::int32_t, std::int32_t>{4, 1}));
    }
    // getPdo was left null, so the notification fetched nothing and the buffered PDOs are still
    // here to be polled, oldest first.
    for (std::uint8_t expected = 7; expected <= 10; ++expected) {
        CAN_PDO pdo{};
        ASSERT_EQ(Api().GetPDO(&pdo), TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(pdo.data[0], expected);
    }
    CAN_PDO none{};
    EXPECT_EQ(Api().GetPDO(&none), TAVIKCAN_RESULT_NO_PDO_PENDING);
    EXPECT_EQ(Api().GetPDO(nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverEvents, UnregisterAndDisconnectStopBuffering) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterPDO(Pdo(0x181)), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().UnregisterPDOs(), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x181, 1));
    // The barrier shows that the driver has passed the injected frame, so an empty buffer below is
    // due to the missing registration and not to a late frame.
    Barrier(101);
    CAN_PDO pdo{};
    EXPECT_EQ(Api().GetPDO(&pdo), TAVIKCAN_RESULT_NO_PDO_PENDING);
    // Bit 30 is set, which the PDO identifier decoding refuses, so the registration fails as a bad
    // argument.
    EXPECT_EQ(Api().RegisterPDO(Pdo(0x40000181)), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverEvents, TransmitAndRemoteRequestReachTheBus) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // Only an operational node takes RPDOs.
    ASSERT_EQ(Api().SetNodeState(5, TAVIKCAN_NMT_START), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return Node(5).State() == sim::NmtState::kOperational; }));
    // 0x205 is 0x200 plus node 5, the first receive PDO of that node by the default CANopen
    // numbering.
    CAN_PDO out = Pdo(0x205, 2);
    out.data[0] = 0x11;
    out.data[1] = 0x22;
    ASSERT_EQ(Api().TransmitPDO(out), TAVIKCAN_RESULT_SUCCESS);
    // Bit 29 asks for an extended frame, so the bus shows identifier 0x123 with the extended flag
    // and no data.
    ASSERT_EQ(Api().TransmitPDO(Pdo(0x20000123, 0)), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RequestPDO(Pdo(0x185, 8)), TAVIKCAN_RESULT_SUCCESS);
    // A CAN frame carries at most 8 data bytes, so a size of 9 is refused.
    EXPECT_EQ(Api().TransmitPDO(Pdo(0x205, 9)), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    // Each pass searches all the recorded frames afresh, so other traffic and the order of arrival
    // do not matter.
    ASSERT_TRUE(WaitUntil([&] {
        bool data = false, extended = false, remote = false;
        for (const auto& f : BusFrames()) {
            data = data || (f.id == 0x205 && !f.remote && f.dlc == 2 && f.data[0] == 0x11 &&
                            f.data[1] == 0x22);
            extended = extended || (f.id == 0x123 && f.extended && f.dlc == 0);
            remote = remote || (f.id == 0x185 && f.remote && f.dlc == 8);
        }
        return data && extended && remote;
    }));
    EXPECT_TRUE(WaitUntil([&] { return Node(5).RpdosReceived() >= 1; }));
}

TEST_F(OpenDriverEvents, EmergenciesAndBusErrorsBecomeEmergencyNotifications) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterEvents(nullptr, &OnEmergency), TAVIKCAN_RESULT_SUCCESS);
    Node(6).TriggerEmergency(0x4210, {1, 2, 3, 4, 5});
    Sim().ReportErrorFrame(0x04);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.emergencies.size() >= 2;
    }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // The node's emergency and the bus error take separate ways and may arrive in either order, so
    // they are told apart by type and not by position.
    const auto& node = recorder.emergencies[0].errorType == TAVIKCAN_EMCY_TYPE_NODE
                           ? recorder.emergencies[0]
                           : recorder.emergencies[1];
    const auto& bus = recorder.emergencies[0].errorType == TAVIKCAN_EMCY_TYPE_NODE
                          ? recorder.emergencies[1]
                          : recorder.emergencies[0];
    EXPECT_EQ(node.errorType, TAVIKCAN_EMCY_TYPE_NODE);
    EXPECT_EQ(node.node, 6);
    EXPECT_EQ(node.bridgeError, 0);
    EXPECT_EQ(node.message.errorCode, 0x4210u);
    // The mask checks bits 0 and 3 only; other bits of the error register may be set as well.
    EXPECT_EQ(node.message.errorRegister & 0x09, 0x09);  // generic + temperature
    const std::uint8_t field[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(node.message.manufacturerErrorField, field, 5), 0);
    EXPECT_EQ(bus.errorType, TAVIKCAN_EMCY_TYPE_BUS_ERROR);
    // The reported error value comes through unchanged, and the node is 0 because a bus error
    // belongs to no single node.
    EXPECT_EQ(bus.bridgeError, 0x04);
    EXPECT_EQ(bus.node, 0);
}

TEST_F(OpenDriverEvents, UnloadingStopsEveryNotificationFirst) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.getPdo = Api().GetPDO;
    }
    ASSERT_EQ(Api().RegisterPDO(Pdo(0x181)), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().RegisterEvents(&OnPdos, &OnEmergency), TAVIKCAN_RESULT_SUCCESS);
    std::atomic<bool> stop{false};
    // Frames keep coming on a separate thread during and after the unloading, about one per
    // millisecond with an emergency on each sixteenth, so both kinds of notification are in play.
    std::thread traffic([&] {
        for (std::uint8_t i = 0; !stop.load(); ++i) {
            try {
                Sim().InjectFrame(Frame(0x181, i));
                if (i % 16 == 0) {
                    Node(5).TriggerEmergency(0x1000);
                }
            } catch (const sim::SimulatorError&) {
                // The bus queue is full for a moment: slow down.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Five notifications prove that delivery is running, so the unload really meets an active
    // driver.
    ASSERT_TRUE(WaitUntil([&] { return recorder.calls.load() >= 5; }));
    driver_.Unload();  // notifications still registered, frames still arriving
    // Set only after Unload has returned: a notification that finishes during the unload is
    // allowed, a later one is counted.
    recorder.unloaded = true;
    EXPECT_FALSE(DriverLibrary::IsLoadedInProcess());
    EXPECT_TRUE(Sim().WaitForClients(0, std::chrono::seconds(10)));
    // Another 200 frames on the bus give a leftover notification time to show itself before the
    // count is read.
    const std::uint64_t seen = Sim().FramesSeen();
    EXPECT_TRUE(Sim().WaitForFramesSeen(seen + 200, std::chrono::seconds(20)));
    // The thread uses local variables and the simulator, so it has to be stopped and joined before
    // the test ends.
    stop = true;
    traffic.join();
    EXPECT_EQ(recorder.callsAfterUnload.load(), 0);
}

}  // namespace
}  // namespace open_driver_test
