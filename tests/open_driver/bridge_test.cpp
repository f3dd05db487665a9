// The open driver against the simulator: discovery, connecting, the bridge's
// maintenance extensions, a stock daemon without them, and a dropped connection.
#include <atomic>
#include <thread>

#include "sim_fixture.h"
#include "stock_daemon.h"

namespace open_driver_test {
namespace {

using OpenDriverBridge = SimulatorTest;

// With a beacon every 50 ms and a 400 ms window, about eight beacons can arrive, so a result of 1
// shows that repeats from the same bridge are merged. The steps depend on each other: the address
// found by EnumerateBridges is the key for GetBridgeBeacon and then the only argument of Connect.
TEST_F(OpenDriverBridge, DiscoveryReportsEachBridgeOnceWithItsMacAndConnectUsesTheBeacon) {
    const std::uint16_t beaconPort = FreeUdpPort();
    sim::SimulatorOptions options = DefaultOptions();
    options.beacon_interval = std::chrono::milliseconds(50);
    options.beacon_port = beaconPort;
    options.bus_name = "vbeacon";
    options.bridge_name = "bench-7";
    StartSimulator(options, {5});
    SetEnvironment("TAVIKCAN_DISCOVERY_PORT", std::to_string(beaconPort));
    SetEnvironment("TAVIKCAN_DISCOVERY_BIND", "127.255.255.255");
    SetEnvironment("TAVIKCAN_DISCOVERY_MS", "400");
    // Port and bus must come from the beacon now.
    ClearEnvironment("TAVIKCAN_BRIDGE_PORT");
    ClearEnvironment("TAVIKCAN_BRIDGE_BUS");

    CAN_BRIDGEADDR bridges[4];
    // The 0xAB fill makes an entry the driver left alone differ from one it zeroed. That is what
    // the check on bridges[1] relies on.
    std::memset(bridges, 0xAB, sizeof(bridges));
    ASSERT_EQ(Api().EnumerateBridges(bridges, 4), 1);  // several beacons, one bridge
    EXPECT_EQ(bridges[0].ip.bytes[0], 127);
    EXPECT_EQ(bridges[0].ip.bytes[3], 1);
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(bridges[0].mac.bytes, mac, 6), 0);
    EXPECT_EQ(bridges[1].ip.bytes[0], 0xAB) << "entries past the count stay untouched";

    // What CAN_BRIDGEADDR cannot carry, from the optional export.
    TAVIKCAN_BRIDGE_BEACON beacon;
    std::memset(&beacon, 0xAB, sizeof(beacon));
    ASSERT_EQ(Api().GetBridgeBeacon(bridges[0].ip, &beacon), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(beacon.port, Sim().Port());
    EXPECT_STREQ(beacon.bus, "vbeacon");
    EXPECT_STREQ(beacon.name, "bench-7");
    // The record still holds the port and "vbeacon" from the successful call above, so the zeros
    // checked next can only come from this failing call clearing it.
    EXPECT_EQ(Api().GetBridgeBeacon(CAN_IPADDR{{127, 0, 0, 9}}, &beacon), TAVIKCAN_RESULT_FAILED);
    EXPECT_EQ(beacon.port, 0) << "the record is zero when no beacon was heard";
    EXPECT_EQ(beacon.bus[0], '\0');
    EXPECT_EQ(Api().GetBridgeBeacon(bridges[0].ip, nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);

    ASSERT_EQ(Api().Connect(bridges[0].ip), TAVIKCAN_RESULT_SUCCESS);
    // An ASSERT, since Clients()[0] below needs an entry in the list.
    ASSERT_TRUE(Sim().WaitForClients(1, std::chrono::seconds(5)));
    EXPECT_TRUE(Sim().Clients()[0].raw_mode);
}

// The return value carries either a count or a result code. Silence is a count of 0, not an error,
// and so is room for 0 entries; a negative count or a null array is a failure. Nobody sends
// beacons to the fresh port, so the call has only its 100 ms window to wait out.
TEST_F(OpenDriverBridge, DiscoveryArgumentsAndSilence) {
    SetEnvironment("TAVIKCAN_DISCOVERY_PORT", std::to_string(FreeUdpPort()));
    SetEnvironment("TAVIKCAN_DISCOVERY_BIND", "127.255.255.255");
    SetEnvironment("TAVIKCAN_DISCOVERY_MS", "100");
    CAN_BRIDGEADDR bridges[2];
    EXPECT_EQ(Api().EnumerateBridges(bridges, 2), 0);  // no beacon in the window
    EXPECT_EQ(Api().EnumerateBridges(bridges, 0), 0);
    EXPECT_EQ(Api().EnumerateBridges(bridges, -1), TAVIKCAN_RESULT_FAILED);
    EXPECT_EQ(Api().EnumerateBridges(nullptr, 2), TAVIKCAN_RESULT_FAILED);
}

TEST_F(OpenDriverBridge, ConnectFailuresAreReportedAndLeaveNoConnection) {
    EXPECT_EQ(Api().Connect(CAN_IPADDR{{0, 0, 0, 0}}), TAVIKCAN_RESULT_INVALID_ARGUMENT);

    // The simulator answers on its port here, so the refusal is about the bus name. It has a
    // result of its own, apart from the one for a port where nobody listens.
    SetEnvironment("TAVIKCAN_BRIDGE_BUS", "nosuchbus");
    EXPECT_EQ(Connect(), TAVIKCAN_RESULT_REFUSED_BY_BRIDGE);

    // A valid bus name goes back in first, so that the port is the only thing wrong in the next
    // attempt.
    SetEnvironment("TAVIKCAN_BRIDGE_BUS", "can0");
    SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(UnusedTcpPort()));
    EXPECT_EQ(Connect(), TAVIKCAN_RESULT_CONNECT_FAILED);

    std::uint8_t major = 0, minor = 0;
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_NOT_CONNECTED);
    std::uint8_t node = 0;
    std::uint32_t baud = 0;
    EXPECT_EQ(Api().GetBridgeConfiguration(&node, &baud), TAVIKCAN_RESULT_NOT_CONNECTED);
    // Disconnect without a connection is a success, so callers may use it for clean-up after a
    // failed Connect.
    EXPECT_EQ(Api().Disconnect(), TAVIKCAN_RESULT_SUCCESS);
}

TEST_F(OpenDriverBridge, ReconnectReplacesTheConnection) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // No Disconnect in between: the second Connect has to give up the first connection itself. If
    // it leaked, the simulator would stay at two clients and the wait below would time out.
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return Sim().ClientsConnected() == 1; }));
    EXPECT_EQ(Api().Disconnect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_TRUE(Sim().WaitForClients(0, std::chrono::seconds(5)));
    std::uint8_t major = 0, minor = 0;
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_SUCCESS);
}

TEST_F(OpenDriverBridge, MaintenanceExtensions) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // The outputs start at values other than the expected ones (minor 9 against 0, and below node
    // and baud 9), so a call that returns success without writing them fails the test.
    std::uint8_t major = 0, minor = 9;
    ASSERT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    std::uint8_t node = 9;
    std::uint32_t baud = 9;
    ASSERT_EQ(Api().GetBridgeConfiguration(&node, &baud), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(node, 0);
    EXPECT_EQ(baud, static_cast<std::uint32_t>(TAVIKCAN_BAUD_500K));

    // Only the last MAC byte differs from the address in the discovery test, 0x5F instead of 0x5E.
    // Unlike a reset or SetBridgeConfiguration, this call leaves the connection up: the calls
    // after it succeed without a new Connect.
    ASSERT_EQ(Api().SetIPAddress(CAN_IPADDR{{10, 0, 0, 5}},
                                 CAN_MACADDR{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}}),
              TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Sim().Bridge().ip, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
    EXPECT_EQ(Sim().Bridge().mac[5], 0x5F);

    std::int32_t code = -1;
    ASSERT_EQ(Api().GetLastBridgeError(&code), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(code, 0);
    // The error reaches the driver some time after this call, so the code is polled until it turns
    // from 0 to 0x20.
    Sim().ReportErrorFrame(0x20);
    ASSERT_TRUE(WaitUntil([&] {
        return Api().GetLastBridgeError(&code) == TAVIKCAN_RESULT_SUCCESS && code == 0x20;
    }));

    // One null output is enough for a refusal, even though the other pointer is good.
    EXPECT_EQ(Api().GetFirmwareVersion(nullptr, &minor), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().GetBridgeResetCode(nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetBridgeConfiguration(1, 5), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverBridge, ResetAndReconfigurationEndTheConnectionAndShowInTheResetCode) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::int32_t code = -1;
    ASSERT_EQ(Api().GetBridgeResetCode(&code), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(code, 0);

    ASSERT_EQ(Api().ResetBridge(), TAVIKCAN_RESULT_SUCCESS);
    // Asked at once, without a wait: when ResetBridge returns, the driver already counts itself as
    // disconnected. An end the caller asked for reads as "not connected", while a link that broke
    // by itself reads as "connection lost".
    EXPECT_EQ(Api().GetBridgeResetCode(&code), TAVIKCAN_RESULT_NOT_CONNECTED);
    // Connect is retried because the bridge may not accept a client right after the reset.
    ASSERT_TRUE(WaitUntil([&] { return Connect() == TAVIKCAN_RESULT_SUCCESS; }));
    ASSERT_EQ(Api().GetBridgeResetCode(&code), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(code, 1);

    ASSERT_EQ(Api().SetBridgeConfiguration(3, TAVIKCAN_BAUD_125K), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t node = 0;
    std::uint32_t baud = 0;
    EXPECT_EQ(Api().GetBridgeConfiguration(&node, &baud), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_TRUE(WaitUntil([&] { return Connect() == TAVIKCAN_RESULT_SUCCESS; }));
    ASSERT_EQ(Api().GetBridgeConfiguration(&node, &baud), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(node, 3);
    EXPECT_EQ(baud, static_cast<std::uint32_t>(TAVIKCAN_BAUD_125K));
    ASSERT_EQ(Api().GetBridgeResetCode(&code), TAVIKCAN_RESULT_SUCCESS);
    // The code went from 0 to 1 with ResetBridge and is 2 after the reconfiguration, so the two
    // causes can be told apart.
    EXPECT_EQ(code, 2);
}

TEST_F(OpenDriverBridge, DroppedConnectionIsReportedByTheNextCallsUntilReconnected) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    Sim().DropAllClients();
    std::uint8_t major = 0, minor = 0;
    // The driver may notice the drop a little later, so the first call is repeated until it
    // reports the loss. From then on the state holds: the PDO and node calls below get the same
    // answer at the first try, and only a new Connect ends it.
    ASSERT_TRUE(WaitUntil([&] {
        return Api().GetFirmwareVersion(&major, &minor) == TAVIKCAN_RESULT_CONNECTION_LOST;
    }));
    CAN_PDO pdo{};
    pdo.cobId = 0x205;
    EXPECT_EQ(Api().TransmitPDO(pdo), TAVIKCAN_RESULT_CONNECTION_LOST);
    std::uint8_t table[128];
    EXPECT_EQ(Api().EnumerateNodes(table), TAVIKCAN_RESULT_CONNECTION_LOST);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_SUCCESS);
}

// A call that runs while the connection breaks sees it up or lost, never "not connected":
// the driver must not show a broken link as down before it shows it as lost. Each round
// drops the connection under a thread that calls in a tight loop and keeps the first
// answer that is not a success.
TEST_F(OpenDriverBridge, ACallAsTheConnectionBreaksSaysLostNeverNotConnected) {
    for (int round = 0; round < 40; ++round) {
        // Connect also clears the "connection lost" state that the round before left behind.
        ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS) << "round " << round;
        std::atomic<bool> started{false};
        std::atomic<std::int32_t> first{TAVIKCAN_RESULT_SUCCESS};
        std::thread caller([&] {
            std::uint8_t table[128];
            std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
            while (result == TAVIKCAN_RESULT_SUCCESS) {
                result = Api().EnumerateNodes(table);
                // Set only after a call has returned, so the drop below hits a thread that is
                // already in its loop.
                started = true;
            }
            first = result;
        });
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        Sim().DropAllClients();
        // The drop is what ends the thread: its loop runs until a call is no longer a success.
        // After the join, `first` holds that one answer.
        caller.join();
        ASSERT_EQ(first.load(), TAVIKCAN_RESULT_CONNECTION_LOST) << "round " << round;
    }
}

TEST_F(OpenDriverBridge, DroppedConnectionEndsATransferInFlight) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // Slow the bus so that the 4 KiB transfer is still running when the link drops.
    Sim().SetFrameDelay(std::chrono::milliseconds(2));
    // The SDO time-out of 5 s is longer than the 3 s wait below, so a read that returns within the
    // wait cannot have ended by timing out.
    SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "5000");
    std::atomic<std::int32_t> outcome{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(4096);
        CAN_SDORESULT result{};
        outcome = Api().SDORead(5, 0x2000, 0, buffer.data(), 4096, &result);
        done = true;
    });
    // Once the node has seen a request the transfer is under way; a drop before that would test a
    // read that never started.
    ASSERT_TRUE(WaitUntil([&] { return Node(5).SdoRequestsReceived() > 0; }));
    Sim().DropAllClients();
    // Well before the SDO time-out: the driver sees the connection go.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(3000)));
    // The wait above is an EXPECT, so the join is reached even when it fails; destroying a
    // std::thread that is still joinable would end the whole program.
    reader.join();
    EXPECT_EQ(outcome.load(), TAVIKCAN_RESULT_CONNECTION_LOST);
}

TEST_F(OpenDriverBridge, BusLoadOfTheConnectedBridgeTimedOrNot) {
    TAVIKCAN_BUS_LOAD load;
    EXPECT_EQ(Api().GetBusLoad(Loopback(), &load), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().GetBusLoad(Loopback(), nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    std::memset(&load, 0xAB, sizeof load);
    // The load is given only for the address of the connected bridge. Any other counts as not
    // connected, even while a connection is up.
    EXPECT_EQ(Api().GetBusLoad(CAN_IPADDR{{127, 0, 0, 9}}, &load), TAVIKCAN_RESULT_NOT_CONNECTED);
    EXPECT_EQ(load.bitRate, 0u) << "the record is zero when the call fails";
    // Untimed (the simulator's default): no bit rate, no load.
    ASSERT_EQ(Api().GetBusLoad(Loopback(), &load), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(load.bitRate, 0u);
    EXPECT_EQ(load.lastSecondPpm, 0u);
    EXPECT_EQ(load.sinceStartPpm, 0u);

    // Timed, with a 2 KiB upload on the bus: both shares above 0.
    Sim().SetBitRate(1'000'000);
    std::vector<std::uint8_t> buffer(4096);
    CAN_SDORESULT result{};
    // The read comes after SetBitRate and just before the query, so that its frames are timed and
    // fall within the last second.
    ASSERT_EQ(Api().SDORead(5, 0x2000, 0, buffer.data(), 4096, &result), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().GetBusLoad(Loopback(), &load), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(load.bitRate, 1'000'000u);
    EXPECT_GT(load.lastSecondPpm, 0u);
    EXPECT_GT(load.sinceStartPpm, 0u);
    // The shares are in parts per million, so 1'000'000 is a fully loaded bus and the upper bound.
    EXPECT_LE(load.lastSecondPpm, 1'000'000u);
    EXPECT_LE(load.sinceStartPpm, 1'000'000u);

    ASSERT_EQ(Api().Disconnect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().GetBusLoad(Loopback(), &load), TAVIKCAN_RESULT_NOT_CONNECTED);
}

TEST_F(OpenDriverBridge, StockDaemonHasNoExtensionsButCarriesFrames) {
    StockDaemon daemon;
    // Moves the next Connect from the fixture's simulator to this daemon.
    SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(daemon.Port()));
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t major = 0, minor = 0;
    // "Not supported" is distinct from "not connected": the link is up, but this peer lacks the
    // extension. The connection must survive these refusals, as TransmitPDO uses it below.
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_NOT_SUPPORTED);
    TAVIKCAN_BUS_LOAD load{};
    EXPECT_EQ(Api().GetBusLoad(Loopback(), &load), TAVIKCAN_RESULT_NOT_SUPPORTED);
    std::uint8_t node = 0;
    std::uint32_t baud = 0;
    EXPECT_EQ(Api().GetBridgeConfiguration(&node, &baud), TAVIKCAN_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(Api().ResetBridge(), TAVIKCAN_RESULT_NOT_SUPPORTED);
    CAN_PDO pdo{};
    pdo.cobId = 0x185;
    EXPECT_EQ(Api().RequestPDO(pdo), TAVIKCAN_RESULT_NOT_SUPPORTED);
    pdo.cobId = 0x205;
    pdo.size = 2;
    pdo.data[0] = 0x11;
    pdo.data[1] = 0x22;
    EXPECT_EQ(Api().TransmitPDO(pdo), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& m : daemon.Received()) {
            // The ID and the data bytes are in hexadecimal without a prefix, with the length
            // between them: 0x205, 2 bytes, 0x11 and 0x22.
            if (m == "< send 205 2 11 22 >") {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(OpenDriverBridge, TcpTimeoutBoundsTheWaitForAHungBridge) {
    StockDaemon hung(StockDaemon::Mode::kMute);
    SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(hung.Port()));
    // Set before Connect, since the wait to be bounded is the one inside it. A peer that stays
    // silent gives a time-out, not "connect failed", and leaves no connection behind.
    ASSERT_EQ(Api().SetTCPTimeout(200), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Connect(), TAVIKCAN_RESULT_TIMEOUT);
    std::uint8_t major = 0, minor = 0;
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_NOT_CONNECTED);
}

// The settings are accepted without a Connect. Zero is refused for both, and the PDO buffer also
// has an upper limit, tested one above it.
TEST_F(OpenDriverBridge, SettingsAreValidated) {
    EXPECT_EQ(Api().SetTCPTimeout(0), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetTCPTimeout(-5), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetTCPTimeout(500), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().SetPDOBufferSize(0), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetPDOBufferSize(TAVIKCAN_MAX_PDO_BUFFER_SIZE + 1),
              TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SetPDOBufferSize(16), TAVIKCAN_RESULT_SUCCESS);
}

}  // namespace
}  // namespace open_driver_test
