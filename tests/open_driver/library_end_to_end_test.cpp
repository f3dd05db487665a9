// The whole client library, with the open driver loaded under its default name, against
// the simulator: what a host does from discovery to disposal.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "driver_under_test.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace open_driver_test {
namespace {

namespace sim = tavikcan::sim;
namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
using Interop::ByteArray;
using Interop::TavikCanInterface;

// Gives each test its own simulator with nodes 5 to 8 and its own client library with the driver
// loaded. Tests start unconnected and reach the simulator through its beacon, as Discover does.
class OpenDriverEndToEnd : public ::testing::Test {
  protected:
    // The beacon port is picked first because the simulator and the environment must name the same
    // one. The variables are set before the driver is loaded, so it finds them whenever it reads
    // them.
    void SetUp() override {
        beaconPort_ = FreeUdpPort();
        sim::SimulatorOptions options;
        options.port = 0;
        options.bus_name = "can0";
        options.beacon_interval = std::chrono::milliseconds(50);
        options.beacon_port = beaconPort_;
        simulator_ = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t id : {5, 6, 7, 8}) {
            simulator_->AddDefaultNode(id);
        }
        simulator_->Start();
        SetEnvironment("TAVIKCAN_DISCOVERY_PORT", std::to_string(beaconPort_));
        SetEnvironment("TAVIKCAN_DISCOVERY_BIND", "127.255.255.255");
        // With a beacon every 50 ms, 300 ms leave room for about six, so one late beacon does not
        // make discovery fail.
        SetEnvironment("TAVIKCAN_DISCOVERY_MS", "300");
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "300");
        can_ = std::make_unique<TavikCanInterface>();
        can_->Load();  // the default "TavikCANOpen.dll", beside the executable
    }

    // The client goes first, while its peer still runs. The variables belong to the whole process
    // and would otherwise reach the tests that follow.
    void TearDown() override {
        can_.reset();
        simulator_->Stop();
        for (const char* name : {"TAVIKCAN_DISCOVERY_PORT", "TAVIKCAN_DISCOVERY_BIND",
                                 "TAVIKCAN_DISCOVERY_MS", "TAVIKCAN_SDO_TIMEOUT_MS"}) {
            ClearEnvironment(name);
        }
    }

    std::shared_ptr<Interop::TavikCanBridgeAddress> Discover() {
        Interop::Array<std::shared_ptr<Interop::TavikCanBridgeAddress>> bridges(4);
        // -1 is no possible count, so a call that leaves `found` alone fails the check. EXPECT is
        // used because ASSERT cannot leave a function that returns a value.
        std::int32_t found = -1;
        can_->EnumerateBridges(bridges, found);
        EXPECT_EQ(found, 1);
        return bridges[0];
    }

    // Discovers anew on each call, so it also serves to reconnect after a loss.
    void ConnectToSimulator() { can_->Connect(Discover()); }

    // The buffer size is passed apart from the data because a read may name a size and bring no
    // array, while a write brings both.
    static std::shared_ptr<Interop::TavikCanSdo> Sdo(std::uint8_t node, std::uint32_t index,
                                                     std::uint32_t sub, std::int32_t size,
                                                     ByteArray data = {}) {
        auto sdo = std::make_shared<Interop::TavikCanSdo>();
        sdo->NodeId(node);
        sdo->Index(index);
        sdo->SubIndex(sub);
        sdo->BufferSize(size);
        sdo->Data(std::move(data));
        return sdo;
    }

    // Byte i is seed + 3 * i modulo 256: seed 100 gives 100, 103, 106 and wraps to 0 at i = 52.
    // Values repeat only after 256 bytes, so shifted or swapped pieces show up in a comparison.
    static ByteArray Pattern(std::size_t size, std::uint8_t seed) {
        ByteArray data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(seed + 3 * i);
        }
        return data;
    }

    // Turns the library's exception into its code, so a refusal can be checked in one line.
    // Exceptions of unrelated types pass through and fail the test.
    static std::int32_t ErrorCodeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Interop::TavikCanInteropException& e) {
            return e.ErrorCode();
        }
        return TAVIKCAN_RESULT_SUCCESS;
    }

    std::uint16_t beaconPort_ = 0;
    std::unique_ptr<sim::Simulator> simulator_;
    // Declared after the simulator and therefore destroyed before it, even if TearDown did not
    // reset it.
    std::unique_ptr<TavikCanInterface> can_;
};

TEST_F(OpenDriverEndToEnd, DiscoverConnectMaintainAndReconnect) {
    ASSERT_TRUE(can_->IsLoaded());
    EXPECT_EQ(can_->DllVersion()->FileVersion(), "1.0.0.0");
    auto bridge = Discover();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->ToString(), "127.0.0.1 MAC: 00-1A-2B-3C-4D-5E");
    can_->Connect(bridge);
    EXPECT_TRUE(can_->IsConnected());

    std::uint8_t major = 0, minor = 0;
    can_->GetFirmwareVersion(major, minor);
    EXPECT_EQ(major, 1);
    std::uint8_t nodeId = 9;
    std::int32_t baud = 0;
    can_->GetBridgeConfiguration(nodeId, baud);
    EXPECT_EQ(baud, TAVIKCAN_BAUD_500K);
    EXPECT_EQ(can_->GetLastBridgeError(), 0);
    can_->SetTcpTimeout(2000);
    EXPECT_EQ(ErrorCodeOf([&] { can_->SetTcpTimeout(0); }), TAVIKCAN_RESULT_INVALID_ARGUMENT);

    // An open connection is found and reused.
    can_->Connect(bridge, true);
    EXPECT_TRUE(can_->IsConnected());
    // Still one client: the second Connect did not open another connection beside the first.
    EXPECT_EQ(simulator_->ClientsConnected(), 1u);

    auto moved = std::make_shared<Interop::TavikCanBridgeAddress>();
    moved->IPAddress(ByteArray{10, 0, 0, 7});
    moved->MacAddress(ByteArray{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60});
    can_->SetIPAddress(moved);
    // The discovered address ended in 1, so a 7 here can only come from the call above. The test
    // goes on connecting through `bridge`, the address found before the change.
    EXPECT_EQ(simulator_->Bridge().ip[3], 7);

    can_->ResetBridge();
    EXPECT_FALSE(can_->IsConnected());
    // The bridge may not accept a connection right after its reset. A library exception becomes
    // false, which makes WaitUntil try again until its time limit.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            can_->Connect(bridge);
            return true;
        } catch (const Interop::TavikCanInteropException&) {
            return false;
        }
    }));
    EXPECT_EQ(can_->GetLastBridgeResetCode(), 1);
    can_->Disconnect();
    // After a deliberate Disconnect the code is "not connected"; a connection that broke gives a
    // different one, as the dropped-connection test shows.
    EXPECT_EQ(ErrorCodeOf([&] { can_->GetLastBridgeError(); }), TAVIKCAN_RESULT_NOT_CONNECTED);
}

TEST_F(OpenDriverEndToEnd, SdoTransfersOfEverySizeAndTheirErrors) {
    ConnectToSimulator();
    auto deviceType = Sdo(5, 0x1000, 0, 4);
    can_->SdoRead(deviceType);
    ASSERT_EQ(deviceType->Data().size(), 4u);
    // CANopen sends the low byte first, so element 0 is the lowest byte of the value.
    EXPECT_EQ(deviceType->Data()[0], 0x91);
    EXPECT_EQ(deviceType->Result()->Size(), 4);

    // Up to 4 bytes fit into a single expedited CANopen transfer, and 5 is the first size that
    // does not. 1023 and 1024 lie on the two sides of the switch to the caller's array below.
    for (std::size_t size : {1u, 4u, 5u, 100u, 1023u, 1024u, 3000u}) {
        SCOPED_TRACE(size);
        // The seed is the size modulo 256: 1, 4, 5, 100, 255, 0 and 184. Each round thus starts
        // with a different byte, and data left from the round before cannot pass for the new ones.
        ByteArray data = Pattern(size, static_cast<std::uint8_t>(size));
        can_->SdoWrite(Sdo(5, 0x2000, 0, static_cast<std::int32_t>(size), data));
        // From 1024 bytes on the driver reads into the caller's array.
        auto back = Sdo(5, 0x2000, 0, static_cast<std::int32_t>(size),
                        size >= 1024 ? ByteArray(size) : ByteArray());
        can_->SdoRead(back);
        // This has to stop the test on a mismatch, because the comparison below reads `size` bytes
        // from the returned array.
        ASSERT_EQ(back->Result()->Size(), static_cast<std::int32_t>(size));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back->Data().begin()));
    }

    // The result code says that the node aborted the transfer, and the abort code says why:
    // 0x06020000 is CANopen's code for an object that does not exist.
    auto missing = Sdo(5, 0x2FFF, 0, 8);
    try {
        can_->SdoRead(missing);
        ADD_FAILURE() << "no error for a missing object";
    } catch (const Interop::TavikCanInteropSdoException& e) {
        EXPECT_EQ(e.Result()->ResultCode(), TAVIKCAN_RESULT_SDO_ABORTED);
        EXPECT_EQ(e.Result()->AbortCode(), 0x06020000u);
    }

    // A silent node sends no abort of its own, yet the exception carries an abort code for the
    // time-out beside the result code. The silence needs no undoing, as the simulator ends with
    // the test.
    simulator_->GetNode(6).SetSilent(true);
    auto silent = Sdo(6, 0x1000, 0, 4);
    try {
        can_->SdoRead(silent);
        ADD_FAILURE() << "no error for a silent node";
    } catch (const Interop::TavikCanInteropSdoException& e) {
        EXPECT_EQ(e.Result()->ResultCode(), TAVIKCAN_RESULT_TIMEOUT);
        EXPECT_EQ(e.Result()->AbortCode(), TAVIKCAN_SDO_ABORT_TIMEOUT);
    }
}

// Four threads share one connection, but each has its own node, so none overwrites another's
// object. The pattern is seeded with the node id: an answer handed to the wrong thread shows up as
// wrong bytes.
TEST_F(OpenDriverEndToEnd, ConcurrentSdoFromSeveralThreads) {
    ConnectToSimulator();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::uint8_t node : {5, 6, 7, 8}) {
        // The node is captured by value because the loop variable changes while the threads run.
        // The other captures are references to locals that outlive the join below.
        threads.emplace_back([&, node] {
            try {
                for (int round = 0; round < 5; ++round) {
                    ByteArray data = Pattern(64 + 10 * round, node);
                    can_->SdoWrite(
                        Sdo(node, 0x2000, 0, static_cast<std::int32_t>(data.size()), data));
                    auto back = Sdo(node, 0x2000, 0, static_cast<std::int32_t>(data.size()));
                    can_->SdoRead(back);
                    if (!std::equal(data.begin(), data.end(), back->Data().begin())) {
                        ++failures;
                    }
                }
            } catch (...) {
                // An exception leaving a thread function would terminate the whole process, so it
                // is counted instead and ends the rounds of this thread.
                ++failures;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(OpenDriverEndToEnd, PdosWithOverrunEmergenciesAndRemoteRequests) {
    ConnectToSimulator();
    std::mutex mutex;
    std::vector<std::shared_ptr<Interop::TavikCanPdo>> pdos;
    std::vector<std::shared_ptr<Interop::TavikCanEmergency>> emergencies;
    // The handlers run on a thread other than the test's, so both lists are touched only under the
    // mutex.
    can_->RegisterEvents(
        [&](std::shared_ptr<Interop::TavikCanPdo> pdo) {
            std::lock_guard<std::mutex> lock(mutex);
            pdos.push_back(std::move(pdo));
        },
        [&](std::shared_ptr<Interop::TavikCanEmergency> emergency) {
            std::lock_guard<std::mutex> lock(mutex);
            emergencies.push_back(std::move(emergency));
        });
    // With four places, PDOs 1 to 10 leave 7, 8, 9 and 10 in the buffer.
    can_->SetPdoBufferSize(4);
    auto registered = std::make_shared<Interop::TavikCanPdo>();
    registered->CobId(0x181);
    can_->RegisterPdo(registered);
    // Ten PDOs arrive before anybody listens: the four newest are kept.
    for (std::uint8_t i = 1; i <= 10; ++i) {
        sim::CanFrame frame;
        frame.id = 0x181;
        frame.dlc = 1;
        frame.data[0] = i;
        simulator_->InjectFrame(frame);
    }
    sim::CanFrame marker;  // a heartbeat of node 100, after the ten PDOs on the bus
    // A heartbeat's identifier is 0x700 plus the node id, and 0x64 is 100. Frames keep their
    // order, so once node 100 appears in the table the driver has had all ten PDOs.
    marker.id = 0x764;
    marker.dlc = 1;
    marker.data[0] = 0x05;
    simulator_->InjectFrame(marker);
    ASSERT_TRUE(WaitUntil([&] { return can_->EnumerateNodes()[100] == TAVIKCAN_NODE_DETECTED; }));
    can_->RegisterApiEvents(true);
    // The announcement at registration can come before the library has stored its
    // pointers, and the library drops it then; the next arrival announces every PDO
    // that is ready.
    sim::CanFrame eleventh;
    eleventh.id = 0x181;
    eleventh.dlc = 1;
    eleventh.data[0] = 11;
    simulator_->InjectFrame(eleventh);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        // PDOs are delivered in order, so 11 at the end means that everything before it has
        // arrived. The pointer is tested before use because an empty one is checked for further
        // down.
        return !pdos.empty() && pdos.back() && pdos.back()->Data()[0] == 11;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // 7..11 when the first announcement got through, 8..11 when it did not; in
        // order, nothing empty, nothing older than the four newest at registration.
        ASSERT_GE(pdos.size(), 4u);
        ASSERT_LE(pdos.size(), 5u);
        for (std::size_t i = 0; i < pdos.size(); ++i) {
            ASSERT_TRUE(pdos[i]);
            EXPECT_EQ(pdos[i]->CobId(), 0x181u);
            // The last element always works out to 11. With five PDOs the first is 12 - 5 = 7;
            // with four it is 8, because the eleventh pushed 7 out of a full buffer that nobody
            // had read.
            EXPECT_EQ(pdos[i]->Data()[0], 12 - pdos.size() + i);
        }
    }

    // Only 0x181 was registered, so this also shows that emergencies reach their handler without a
    // registration of their own identifier.
    simulator_->GetNode(6).TriggerEmergency(0x4210, {9, 8, 7, 6, 5});
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !emergencies.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(emergencies[0]->NodeId(), 6);
        EXPECT_EQ(emergencies[0]->ErrorCode(), 0x4210);
        EXPECT_EQ(emergencies[0]->ErrorType(), TAVIKCAN_EMCY_TYPE_NODE);
    }

    // A remote request for node 5's TPDO1, and a PDO sent to node 5.
    auto request = std::make_shared<Interop::TavikCanPdo>();
    // 0x185 is 0x180 plus node id 5.
    request->CobId(0x185);
    request->Size(8);
    can_->RequestPdo(request);
    // A CANopen node handles PDOs only when operational, so the test waits for that state before
    // it sends one; sent earlier, the outputs could be ignored.
    can_->SetNodeState(5, TAVIKCAN_NMT_START);
    ASSERT_TRUE(
        WaitUntil([&] { return simulator_->GetNode(5).State() == sim::NmtState::kOperational; }));
    auto outputs = std::make_shared<Interop::TavikCanPdo>();
    // 0x205 is 0x200 plus node id 5. Of the two bytes sent, the check below looks at the first,
    // 0x0F.
    outputs->CobId(0x205);
    outputs->Size(2);
    outputs->Data(ByteArray{0x0F, 0xF0});
    can_->TransmitPdo(outputs);
    EXPECT_TRUE(WaitUntil([&] { return simulator_->GetNode(5).ReadUnsigned(0x6200, 1) == 0x0F; }));
    // The client outlives this test's locals, which the handlers hold by reference, so the events
    // are switched off before those go out of scope.
    can_->RegisterApiEvents(false);
    can_->UnregisterPdos();
}

TEST_F(OpenDriverEndToEnd, NodesAndTheirStates) {
    ConnectToSimulator();
    // Nodes appear in the table some time after connecting, so it is polled. The table is indexed
    // by node id, and all four entries must be right in the same snapshot.
    ASSERT_TRUE(WaitUntil([&] {
        ByteArray table = can_->EnumerateNodes();
        return table[5] == 2 && table[6] == 2 && table[7] == 2 && table[8] == 2;
    }));
    EXPECT_EQ(can_->FindNode(7), TAVIKCAN_FIND_NODE_FOUND);
    EXPECT_EQ(can_->FindNode(9), TAVIKCAN_FIND_NODE_NOT_FOUND);
    EXPECT_EQ(can_->GetNodeState(7), TAVIKCAN_NODE_STATE_PRE_OPERATIONAL);
    // Node id 0 addresses every node in an NMT command. Such a command is not answered, so its
    // effect on node 8 is awaited by polling.
    can_->SetNodeState(0, TAVIKCAN_NMT_START);
    EXPECT_TRUE(
        WaitUntil([&] { return can_->GetNodeState(8) == TAVIKCAN_NODE_STATE_OPERATIONAL; }));
    can_->SetNodeState(8, TAVIKCAN_NMT_STOP);
    EXPECT_TRUE(WaitUntil([&] { return can_->GetNodeState(8) == TAVIKCAN_NODE_STATE_STOPPED; }));
    // Node 8 exists and took a command just before, so the refusal is about the command 7.
    EXPECT_EQ(ErrorCodeOf([&] { can_->SetNodeState(8, 7); }), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverEndToEnd, DroppedConnectionMidTransferThenReconnect) {
    ConnectToSimulator();
    // Slows the bus down so that the read is still under way when the connection is dropped.
    simulator_->SetFrameDelay(std::chrono::milliseconds(2));
    std::atomic<std::int32_t> code{0};
    std::thread reader([&] {
        code = ErrorCodeOf([&] { can_->SdoRead(Sdo(5, 0x2000, 0, 4096, ByteArray(4096))); });
    });
    // Dropping the clients before the node has seen a request would not hit a transfer in
    // progress.
    ASSERT_TRUE(WaitUntil([&] { return simulator_->GetNode(5).SdoRequestsReceived() > 0; }));
    simulator_->DropAllClients();
    reader.join();
    EXPECT_EQ(code.load(), TAVIKCAN_RESULT_CONNECTION_LOST);
    simulator_->SetFrameDelay(std::chrono::milliseconds(0));
    // The loss is remembered: a later call gets the same reason as the read that was interrupted.
    // Connecting again needs no Disconnect in between.
    EXPECT_EQ(ErrorCodeOf([&] { can_->GetLastBridgeError(); }), TAVIKCAN_RESULT_CONNECTION_LOST);
    ConnectToSimulator();
    auto sdo = Sdo(5, 0x1000, 0, 4);
    can_->SdoRead(sdo);
    EXPECT_EQ(sdo->Result()->ResultCode(), 1);
}

// Frees the driver under steady traffic and checks that it leaves the process, that its connection
// closes, that the bus goes on without it, and that no more PDOs are announced than it can have
// received.
TEST_F(OpenDriverEndToEnd, FreeWhileNotificationsFlow) {
    // Every 0x185 frame that went over the bus; the observer runs before the bridge
    // hands a frame to its clients, so the driver never has one that is not counted.
    auto onBus = std::make_shared<std::atomic<int>>(0);
    // The observer stays with the simulator after this test's locals are gone, so it shares
    // ownership of the counter and does not refer to a local.
    simulator_->AddFrameObserver([onBus](const sim::CanFrame& frame) {
        // An extended frame with the same number is a different identifier on the bus and must not
        // raise the limit.
        if (frame.id == 0x185 && !frame.extended) {
            ++*onBus;
        }
    });
    ConnectToSimulator();
    std::atomic<int> received{0};
    can_->RegisterEvents([&](std::shared_ptr<Interop::TavikCanPdo>) { ++received; }, nullptr);
    auto registered = std::make_shared<Interop::TavikCanPdo>();
    registered->CobId(0x185);  // node 5's TPDO1, every 250 ms once operational
    can_->RegisterPdo(registered);
    can_->RegisterApiEvents(true);
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        sim::CanFrame frame;
        frame.id = 0x185;
        frame.dlc = 8;
        while (!stop.load()) {
            try {
                simulator_->InjectFrame(frame);
            } catch (const sim::SimulatorError&) {
                // The bus queue is full for a moment: slow down.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Waits for more than ten notifications, so that Free meets a flow already running and not one
    // about to start.
    ASSERT_TRUE(WaitUntil([&] { return received.load() > 10; }));
    can_->Free();  // the driver goes, registered and connected
    // All the driver can have announced: the PDOs on the bus until it went.
    const int deliverable = onBus->load();
    EXPECT_FALSE(DriverLibrary::IsLoadedInProcess());
    EXPECT_TRUE(simulator_->WaitForClients(0, std::chrono::seconds(10)));
    // The traffic thread keeps sending after Free. A hundred more frames show that the bus still
    // runs, and give a wrong late notification time to be counted.
    const std::uint64_t seen = simulator_->FramesSeen();
    EXPECT_TRUE(simulator_->WaitForFramesSeen(seen + 100, std::chrono::seconds(20)));
    // The thread uses `stop` and the simulator by reference, so it is joined before either can go
    // away.
    stop = true;
    traffic.join();
    // What the library had queued at Free is still delivered on its own thread, as many
    // as that thread lagged behind (no bound but the PDOs the driver had); nothing that
    // came on the bus after Free is: one notification per PDO the driver buffered.
    EXPECT_LE(received.load(), deliverable) << onBus->load() << " on the bus in all";
    // Dispose comes after Free on purpose of order: it must cope with a driver that is already
    // unloaded.
    can_->Dispose();
}

}  // namespace
}  // namespace open_driver_test
