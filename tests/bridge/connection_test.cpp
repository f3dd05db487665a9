// Finding bridges, connecting, disconnecting and the connection state they leave.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::ByteArray;
using Interop::TavikCanBridgeAddress;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using BridgeArray = Interop::Array<std::shared_ptr<TavikCanBridgeAddress>>;

// Runs the interface against a fake driver whose bridges and result codes are set beforehand, and
// checks the caller's array and count, the errors raised and the state left behind. That state has
// three parts: IsConnected, whether the connection was reused, and the list of registered PDOs.
// The reuse mark has no getter in use here, so tests read it from whether Disconnect reaches the
// driver. The PDO list is read by trying to register a fixed COB-ID. Refused arguments, driver
// failures and successes each leave these parts differently, which is why many tests connect first
// and then provoke the outcome.
CAN_BRIDGEADDR BridgeRecord(std::uint8_t ipLast, std::uint8_t macLast) {
    CAN_BRIDGEADDR record{};
    const std::uint8_t ip[] = {10, 0, 0, ipLast};
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    std::copy(std::begin(ip), std::end(ip), record.ip.bytes);
    std::copy(std::begin(mac), std::end(mac), record.mac.bytes);
    return record;
}

// The MAC may be left out because Connect sends the IP bytes alone and uses the MAC only in its
// trace line.
std::shared_ptr<TavikCanBridgeAddress> Address(ByteArray ip, ByteArray mac = ByteArray()) {
    auto address = std::make_shared<TavikCanBridgeAddress>();
    address->IPAddress(std::move(ip));
    address->MacAddress(std::move(mac));
    return address;
}

// Copies into a vector so that EXPECT_EQ compares the contents byte by byte.
Bytes BytesOfArray(const ByteArray& array) {
    return Bytes(array.begin(), array.end());
}

class Connection : public ::testing::Test {
  protected:
    void SetUp() override { can = LoadedInterface(); }

    // Whether the registered-PDO list still holds 0x181: a listed COB-ID is not sent
    // to the driver again.
    bool PdoStillRegistered() {
        auto pdo = std::make_shared<Interop::TavikCanPdo>();
        pdo->CobId(0x181);
        const std::size_t before = fake_driver::CallCount(Entry::RegisterPDO);
        // Asking changes the answer: if 0x181 was not listed, this call registers it, so the
        // method returns false once and true afterwards. Tests use a first ASSERT_FALSE to put the
        // entry in the list.
        can->RegisterPdo(pdo);
        return fake_driver::CallCount(Entry::RegisterPDO) == before;
    }

    std::unique_ptr<Interop::TavikCanInterface> can;
};

// ---- EnumerateBridges --------------------------------------------------------------------

TEST_F(Connection, EnumerateFillsTheFoundPositionsAndKeepsTheRest) {
    LogCapture capture;
    fake_driver::SetBridges({BridgeRecord(5, 0x5E), BridgeRecord(6, 0x5F), BridgeRecord(7, 0x60)});
    // Five places for three bridges: positions 0 to 2 get new objects, 3 keeps the one already
    // there and 4 stays null. The capacity passed to the driver is the array's length.
    BridgeArray bridges(5);
    const auto kept = Address(ByteArray{1, 1, 1, 1});
    bridges[3] = kept;
    std::int32_t count = 99;
    can->EnumerateBridges(bridges, count);

    EXPECT_EQ(count, 3);
    const auto call = fake_driver::GetCall(Entry::EnumerateBridges, 0);
    EXPECT_EQ(call.capacity, 5);
    ASSERT_NE(bridges[0], nullptr);
    EXPECT_EQ(BytesOfArray(bridges[0]->IPAddress()), (Bytes{10, 0, 0, 5}));
    EXPECT_EQ(BytesOfArray(bridges[0]->MacAddress()), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    ASSERT_NE(bridges[2], nullptr);
    EXPECT_EQ(BytesOfArray(bridges[2]->IPAddress()), (Bytes{10, 0, 0, 7}));
    EXPECT_EQ(bridges[3], kept);
    EXPECT_EQ(bridges[4], nullptr);
    EXPECT_EQ(capture.Lines(),
              (Lines{"EnumerateBridges - detected 3 bridges.", "10.0.0.5 MAC: 00-1A-2B-3C-4D-5E",
                     "10.0.0.6 MAC: 00-1A-2B-3C-4D-5F", "10.0.0.7 MAC: 00-1A-2B-3C-4D-60"}));
}

TEST_F(Connection, EnumerateReplacesEarlierObjectsWithNewOnes) {
    fake_driver::SetBridges({BridgeRecord(5, 0x5E)});
    const auto earlier = Address(ByteArray{1, 1, 1, 1});
    BridgeArray bridges{earlier};
    std::int32_t count = 0;
    can->EnumerateBridges(bridges, count);
    // A new object is stored instead of filling the old one, so a host still holding the earlier
    // address does not see it change.
    EXPECT_NE(bridges[0], earlier);
    EXPECT_EQ(BytesOfArray(earlier->IPAddress()), (Bytes{1, 1, 1, 1}));
}

TEST_F(Connection, EnumerateWithAnEmptyArrayAsksForNoneAndTracesTheSummaryOnly) {
    LogCapture capture;
    // An array of length zero is valid, unlike an absent one: the driver is still called, with
    // capacity 0, and the stale count 7 becomes 0.
    BridgeArray bridges(0);
    std::int32_t count = 7;
    can->EnumerateBridges(bridges, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fake_driver::GetCall(Entry::EnumerateBridges, 0).capacity, 0);
    EXPECT_EQ(capture.Lines(), Lines{"EnumerateBridges - detected 0 bridges."});
}

TEST_F(Connection, EnumerateFailureLeavesZeroAndTheArrayUntouched) {
    LogCapture capture;
    fake_driver::SetBridges({BridgeRecord(5, 0x5E)});
    fake_driver::QueueResults(Entry::EnumerateBridges, {-1});
    const auto kept = Address(ByteArray{1, 1, 1, 1});
    BridgeArray bridges{kept};
    std::int32_t count = 42;
    try {
        can->EnumerateBridges(bridges, count);
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        // The text names the operation and ends with the driver's code, which ErrorCode also
        // carries.
        EXPECT_STREQ(e.what(), "TavikCanInterface->EnumerateBridges: -1");
        EXPECT_EQ(e.ErrorCode(), -1);
    }
    // The count is cleared even though the call fails, so a host that catches the error and loops
    // up to count visits nothing, not 42 places.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bridges[0], kept);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(Connection, EnumerateNegativeCountOtherThanFailureIsReportedAndStoresNothing) {
    LogCapture capture;
    fake_driver::QueueResults(Entry::EnumerateBridges, {-4});
    BridgeArray bridges(2);
    std::int32_t count = 0;
    can->EnumerateBridges(bridges, count);
    // -4 is not raised as -1 is; it reaches the host as the count, and no position is filled. A
    // host has to treat a negative count as no bridges.
    EXPECT_EQ(count, -4);
    EXPECT_EQ(bridges[0], nullptr);
    EXPECT_EQ(bridges[1], nullptr);
    EXPECT_EQ(capture.Lines(), Lines{"EnumerateBridges - detected -4 bridges."});
}

TEST_F(Connection, EnumerateCountAboveTheCapacityIsCutToWhatTheArrayHolds) {
    LogCapture capture;
    // The fake writes only as many records as the capacity, but reports all five.
    fake_driver::SetBridges({BridgeRecord(1, 1), BridgeRecord(2, 2), BridgeRecord(3, 3),
                             BridgeRecord(4, 4), BridgeRecord(5, 5)});
    BridgeArray bridges(2);
    std::int32_t count = 0;
    can->EnumerateBridges(bridges, count);
    // The driver reports 5 and the array holds 2, so the count becomes 2. The trace below uses the
    // cut number as well, for the summary and for the lines after it.
    EXPECT_EQ(count, 2);
    ASSERT_NE(bridges[1], nullptr);
    EXPECT_EQ(BytesOfArray(bridges[1]->IPAddress()), (Bytes{10, 0, 0, 2}));
    EXPECT_EQ(capture.Lines(),
              (Lines{"EnumerateBridges - detected 2 bridges.", "10.0.0.1 MAC: 00-1A-2B-3C-4D-01",
                     "10.0.0.2 MAC: 00-1A-2B-3C-4D-02"}));

    // Even a count far beyond anything written stays within both arrays.
    fake_driver::QueueResults(Entry::EnumerateBridges, {1000000});
    can->EnumerateBridges(bridges, count);
    EXPECT_EQ(count, 2);
}

TEST_F(Connection, EnumerateRefusesAnAbsentArrayBeforeTouchingTheCount) {
    std::int32_t count = 13;
    try {
        can->EnumerateBridges(BridgeArray(), count);
        FAIL() << "no error";
    } catch (const Interop::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "bridges");
    }
    // The absent array is refused before the count is cleared, so 13 survives; a failure reported
    // by the driver would have left 0.
    EXPECT_EQ(count, 13);
    EXPECT_EQ(fake_driver::CallCount(Entry::EnumerateBridges), 0u);
}

// ---- Connect ----------------------------------------------------------------------------

TEST_F(Connection, ConnectPassesTheAddressBytesPaddedWithZeros) {
    struct Case {
        ByteArray ip;
        Bytes record;
    };
    const Case cases[] = {
        {ByteArray{192, 168, 1, 20}, Bytes{192, 168, 1, 20}},
        {ByteArray{10, 7}, Bytes{10, 7, 0, 0}},
        {ByteArray(0), Bytes{0, 0, 0, 0}},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        // Connecting again without a Disconnect in between is allowed; each call reaches the
        // driver and gets its own record.
        can->Connect(Address(c.ip));
        EXPECT_EQ(fake_driver::GetCall(Entry::Connect, index++).bytes, c.record);
        EXPECT_TRUE(can->IsConnected());
    }
    // The configuration probe belongs to the second argument of Connect; without it no probe is
    // made.
    EXPECT_EQ(fake_driver::CallCount(Entry::GetBridgeConfiguration), 0u);
}

TEST_F(Connection, ConnectTracesTheCallersAddress) {
    LogCapture capture;
    can->Connect(Address(ByteArray{10, 0, 0, 5}, ByteArray{0, 26, 43, 60, 77, 94}));
    can->Connect(Address(ByteArray{10, 0}));  // no MAC: still a readable line
    EXPECT_EQ(capture.Lines(), (Lines{"Connected to bridge 10.0.0.5 MAC: 00-1A-2B-3C-4D-5E.",
                                      "Connected to bridge 10.0.?.? MAC: ?-?-?-?-?-?."}));
}

TEST_F(Connection, ConnectRefusesAnAddressItCannotPassAndChangesNothing) {
    // Starts connected so that the test can tell a refused argument, which keeps the connection,
    // from a failed driver call, which ends it.
    can->Connect(Address(ByteArray{10, 0, 0, 1}));
    ASSERT_TRUE(can->IsConnected());
    LogCapture capture;

    try {
        can->Connect(nullptr);
        FAIL() << "no error";
    } catch (const Interop::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "address");
    }
    // An absent array and one of five bytes: neither fits the four-byte record, and cutting the
    // fifth byte would connect to another address than the one given.
    for (const ByteArray& ip : {ByteArray(), ByteArray{10, 0, 0, 1, 2}}) {
        SCOPED_TRACE(ip.size());
        // Both routes to the copy are tried. On the checking route the probe has to fail, because
        // a successful one never looks at the address bytes.
        for (const bool check : {false, true}) {
            if (check) {
                // A failed probe: the address has to be copied after all.
                fake_driver::QueueResults(Entry::GetBridgeConfiguration, {-5});
            }
            try {
                can->Connect(Address(ip), check);
                FAIL() << "no error";
            } catch (const Interop::ArgumentNullException&) {
                FAIL() << "the address itself was given";
            } catch (const Interop::ArgumentException& e) {
                EXPECT_EQ(e.ParamName(), "address");
            }
        }
    }
    // The one call is the successful Connect at the start; none of the refused ones added to it.
    EXPECT_EQ(fake_driver::CallCount(Entry::Connect), 1u);
    EXPECT_TRUE(can->IsConnected());
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(Connection, FailedConnectLeavesTheObjectNotConnected) {
    can->Connect(Address(ByteArray{10, 0, 0, 1}));
    LogCapture capture;
    fake_driver::QueueResults(Entry::Connect, {-3});
    try {
        can->Connect(Address(ByteArray{10, 0, 0, 2}));
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_STREQ(e.what(), "TavikCanInterface->Connect: -3");
        EXPECT_EQ(e.ErrorCode(), -3);
    }
    EXPECT_FALSE(can->IsConnected());
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(Connection, ReusedConnectionIsLeftToTheDriverOnDisconnect) {
    LogCapture capture;
    // Probe succeeds: the connection the driver holds is reused; no address is copied.
    can->Connect(Address(ByteArray()), true);
    EXPECT_EQ(fake_driver::CallCount(Entry::GetBridgeConfiguration), 1u);
    EXPECT_EQ(fake_driver::CallCount(Entry::Connect), 0u);
    EXPECT_TRUE(can->IsConnected());
    EXPECT_EQ(capture.Lines(), Lines{"Connected to bridge ?.?.?.? MAC: ?-?-?-?-?-?."});

    // Puts 0x181 in the list, so that the check after Disconnect can show that the list was
    // emptied.
    ASSERT_FALSE(PdoStillRegistered());
    // Drops the lines written so far, leaving only what Disconnect writes.
    capture.Clear();
    can->Disconnect();
    // The driver's connection was not opened by this object, so it is left open; only the object's
    // own state ends.
    EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), 0u);
    EXPECT_FALSE(can->IsConnected());
    EXPECT_EQ(capture.Lines(), Lines{"Disconnected"});
    EXPECT_FALSE(PdoStillRegistered());  // the list was emptied all the same

    // Not reusing any more: the next Disconnect goes to the driver.
    can->Disconnect();
    EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), 1u);
}

TEST_F(Connection, FailedProbeConnectsAsUsualWithoutAnyTrace) {
    LogCapture capture;
    // The failed probe is neither raised nor logged; it only decides that a normal Connect
    // follows.
    fake_driver::QueueResults(Entry::GetBridgeConfiguration, {-5});
    can->Connect(Address(ByteArray{10, 0, 0, 9}), true);
    EXPECT_EQ(fake_driver::GetCall(Entry::Connect, 0).bytes, (Bytes{10, 0, 0, 9}));
    EXPECT_TRUE(can->IsConnected());
    EXPECT_EQ(capture.Lines(), Lines{"Connected to bridge 10.0.0.9 MAC: ?-?-?-?-?-?."});

    // An opened (not reused) connection is closed through the driver.
    can->Disconnect();
    EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), 1u);
}

TEST_F(Connection, ConnectingAgainAsksTheDriverAgainAndTakesTheNewOutcome) {
    can->Connect(Address(ByteArray{10, 0, 0, 1}), true);  // reused
    can->Connect(Address(ByteArray{10, 0, 0, 1}));        // opened
    // The reused connect made no driver call, so the count of 1 belongs to the second Connect.
    EXPECT_EQ(fake_driver::CallCount(Entry::Connect), 1u);
    can->Disconnect();
    // The latest outcome decides: had the reuse mark of the first Connect survived the second,
    // this count would be 0.
    EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), 1u);
}

// ---- Disconnect -------------------------------------------------------------------------

TEST_F(Connection, DisconnectOnANeverConnectedObjectStillCallsTheDriver) {
    LogCapture capture;
    // Disconnect does not look at IsConnected first; it stays away from the driver only for a
    // reused connection.
    can->Disconnect();
    EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), 1u);
    EXPECT_EQ(capture.Lines(), Lines{"Disconnected"});
}

TEST_F(Connection, FailedDisconnectEndsTheStateButKeepsTheRegisteredPdos) {
    can->Connect(Address(ByteArray{10, 0, 0, 1}));
    // Registers 0x181 while connected, as the entry that has to outlast the failed Disconnect.
    ASSERT_FALSE(PdoStillRegistered());
    LogCapture capture;
    fake_driver::QueueResults(Entry::Disconnect, {-7});
    try {
        can->Disconnect();
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_STREQ(e.what(), "TavikCanInterface->Disconnect: -7");
        EXPECT_EQ(e.ErrorCode(), -7);
    }
    // The connection state ends whatever the driver answers.
    EXPECT_FALSE(can->IsConnected());
    EXPECT_TRUE(capture.Lines().empty());
    // The list is emptied only once the disconnect has succeeded. After this failure 0x181 is
    // still listed, so registering it again does not reach the driver.
    EXPECT_TRUE(PdoStillRegistered());
}

// None of the three calls acts as a Disconnect. IsConnected keeps what Connect left and can still
// be read after Free and after Dispose, so it does not tell whether a driver is loaded.
TEST_F(Connection, LoadingFreeingAndDisposalLeaveTheConnectionState) {
    can->Connect(Address(ByteArray{10, 0, 0, 1}));
    can->Free();
    EXPECT_TRUE(can->IsConnected());
    can->Load(FakeDriverPath());
    EXPECT_TRUE(can->IsConnected());
    can->Dispose();
    EXPECT_TRUE(can->IsConnected());
}

}  // namespace
