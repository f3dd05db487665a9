// The bridge's settings and diagnostics: what reaches the driver, what comes back,
// the trace lines and the connection state each operation leaves.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::ByteArray;
using Interop::TavikCanBridgeAddress;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Checks the interface against a scripted fake driver: a test sets the values or result codes the
// fake is to give, calls the interface, then compares the recorded call bytes, the captured log
// lines and IsConnected. Concat builds the expected bytes from typed values, so the argument types
// at the call sites matter as much as the numbers. Results are queued per driver entry and must be
// in place before the call meant to use them. Several tests compare an interface that refuses a
// call itself with one whose driver refuses it, since the two leave different traces behind.
template <class... T>
Bytes Concat(const T&... values) {
    Bytes bytes;
    (
        [&] {
            // The comma fold runs the lambda once per value, left to right, so the parts land in
            // argument order.
            const Bytes part = BytesOf(values);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }(),
        ...);
    return bytes;
}

// ByteArray() passes an absent array and ByteArray(0) a present one of length zero; the refusal
// test uses both.
std::shared_ptr<TavikCanBridgeAddress> Address(ByteArray ip, ByteArray mac) {
    auto address = std::make_shared<TavikCanBridgeAddress>();
    address->IPAddress(std::move(ip));
    address->MacAddress(std::move(mac));
    return address;
}

class BridgeMaintenance : public ::testing::Test {
  protected:
    void SetUp() override { can = LoadedInterface(); }

    // Without the second argument Connect goes straight to the driver, so the connection counts as
    // opened here.
    void ConnectOpened() {
        can->Connect(Address(ByteArray{10, 0, 0, 1}, ByteArray()));
        ASSERT_TRUE(can->IsConnected());
    }
    // With true, Connect first probes the driver; when the probe succeeds, the connection is
    // reused and a later Disconnect would not reach the driver.
    void ConnectReused() {
        can->Connect(Address(ByteArray{10, 0, 0, 1}, ByteArray()), true);
        ASSERT_TRUE(can->IsConnected());
    }

    std::unique_ptr<Interop::TavikCanInterface> can;
};

TEST_F(BridgeMaintenance, SettersPassTheirValuesBitForBitAndTrace) {
    LogCapture capture;
    // The host's baud rate is signed and the driver's unsigned: -2 must arrive as 0xFFFFFFFE, with
    // no range check in between. The same holds for the timeouts 0 and -250.
    can->SetBridgeConfiguration(10, -2);
    can->SetTcpTimeout(0);
    can->SetTcpTimeout(-250);
    can->ResetBridge();
    EXPECT_EQ(fake_driver::GetCall(Entry::SetBridgeConfiguration, 0).bytes,
              Concat(std::uint8_t{10}, std::uint32_t{0xFFFFFFFEu}));
    EXPECT_EQ(fake_driver::GetCall(Entry::SetTCPTimeout, 0).bytes, Concat(std::int32_t{0}));
    EXPECT_EQ(fake_driver::GetCall(Entry::SetTCPTimeout, 1).bytes, Concat(std::int32_t{-250}));
    EXPECT_EQ(fake_driver::CallCount(Entry::ResetBridge), 1u);
    // The id is shown in hex without padding (10 gives 0xA), while the baud rate keeps its signed
    // decimal form.
    EXPECT_EQ(capture.Lines(),
              (Lines{"SetBridgeConfiguratino - id: 0xA, baudrate: -2", "SetTcpTimeout - 0ms.",
                     "SetTcpTimeout - -250ms.", "ResetBridge"}));
}

TEST_F(BridgeMaintenance, GettersReturnTheDriversValuesAndTrace) {
    LogCapture capture;
    fake_driver::SetBridgeConfiguration(0x7F, 0x80000001u);  // highest bit set
    fake_driver::SetFirmwareVersion(3, 14);
    fake_driver::SetLastBridgeError(-21);
    fake_driver::SetBridgeResetCode(4711);

    std::uint8_t nodeId = 0;
    std::int32_t baudRate = 0;
    can->GetBridgeConfiguration(nodeId, baudRate);
    EXPECT_EQ(nodeId, 0x7F);
    // 0x80000001 is 2147483649 unsigned; the same 32 bits read as signed give 2147483649 -
    // 4294967296 = -2147483647.
    EXPECT_EQ(baudRate, -2147483647);
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    can->GetFirmwareVersion(major, minor);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 14);
    // A negative number is the answer here, not a failed call, so nothing is thrown.
    EXPECT_EQ(can->GetLastBridgeError(), -21);
    EXPECT_EQ(can->GetLastBridgeResetCode(), 4711);
    EXPECT_EQ(capture.Lines(), (Lines{"GetBridgeConfiguration - id: 0x7F, baudrate: -2147483647",
                                      "GetFirmwareVersion - 3.14", "GetLastBridgeError - -21",
                                      "GetLastBridgeResetCode - 4711"}));
}

TEST_F(BridgeMaintenance, RefusedGettersLeaveTheirOutParametersAtZero) {
    fake_driver::SetBridgeConfiguration(5, 125000);
    fake_driver::SetFirmwareVersion(1, 2);
    fake_driver::QueueResults(Entry::GetBridgeConfiguration, {-2});
    // 0 is refused just as -2 is: a result need not be negative to be a failure.
    fake_driver::QueueResults(Entry::GetFirmwareVersion, {0});
    // The starting values differ from zero and from what the fake holds, so a zero afterwards can
    // be neither a leftover nor the driver's value.
    std::uint8_t nodeId = 0xEE;
    std::int32_t baudRate = 1234;
    EXPECT_THROW(can->GetBridgeConfiguration(nodeId, baudRate), Interop::TavikCanInteropException);
    EXPECT_EQ(nodeId, 0);
    EXPECT_EQ(baudRate, 0);
    std::uint8_t major = 9;
    std::uint8_t minor = 9;
    EXPECT_THROW(can->GetFirmwareVersion(major, minor), Interop::TavikCanInteropException);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}

// The guard runs before the out parameters are cleared. Moving the clearing ahead of it would turn
// 0xEE and 1234 into zeros here, unlike a refusal by the driver, which does leave zeros.
TEST_F(BridgeMaintenance, GuardRefusalLeavesOutParametersAsTheHostSetThem) {
    Interop::TavikCanInterface unloaded;
    std::uint8_t nodeId = 0xEE;
    std::int32_t baudRate = 1234;
    EXPECT_THROW(unloaded.GetBridgeConfiguration(nodeId, baudRate),
                 Interop::InvalidOperationException);
    EXPECT_EQ(nodeId, 0xEE);
    EXPECT_EQ(baudRate, 1234);
}

TEST_F(BridgeMaintenance, ConfigurationAndResetEndTheConnectionWhateverTheDriverSays) {
    struct Case {
        const char* name;
        Entry entry;
        std::function<void(Interop::TavikCanInterface&)> call;
    };
    const Case cases[] = {
        {"SetBridgeConfiguration", Entry::SetBridgeConfiguration,
         [](Interop::TavikCanInterface& c) { c.SetBridgeConfiguration(1, 125000); }},
        {"ResetBridge", Entry::ResetBridge, [](Interop::TavikCanInterface& c) { c.ResetBridge(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1 is success and -3 a failure; both must leave the same state.
        for (const std::int32_t result : {1, -3}) {
            SCOPED_TRACE(result);
            // Each round connects anew because the previous one ended the connection. It has to be
            // a reused one: only then does the Disconnect below show whether the reuse mark was
            // cleared.
            ConnectReused();
            fake_driver::QueueResults(c.entry, {result});
            if (result == 1) {
                c.call(*can);
            } else {
                EXPECT_THROW(c.call(*can), Interop::TavikCanInteropException);
            }
            EXPECT_FALSE(can->IsConnected());
            // The reuse is over too: the next Disconnect goes to the driver.
            const std::size_t before = fake_driver::CallCount(Entry::Disconnect);
            // Were the mark still set, this call would stay away from the driver and the count
            // would not rise.
            can->Disconnect();
            EXPECT_EQ(fake_driver::CallCount(Entry::Disconnect), before + 1);
        }
    }
}

TEST_F(BridgeMaintenance, OtherOperationsLeaveTheConnectionAsItIs) {
    ConnectOpened();
    std::uint8_t u8 = 0;
    std::int32_t i32 = 0;
    can->GetBridgeConfiguration(u8, i32);
    can->GetFirmwareVersion(u8, u8);
    can->GetLastBridgeError();
    can->GetLastBridgeResetCode();
    can->SetTcpTimeout(100);
    can->SetIPAddress(Address(ByteArray{10, 0, 0, 2}, ByteArray{1, 2, 3, 4, 5, 6}));
    // From here SetIPAddress fails with -4; even a failed change of address must keep the
    // connection.
    fake_driver::SetDefaultResult(Entry::SetIPAddress, -4);
    EXPECT_THROW(can->SetIPAddress(Address(ByteArray{10, 0, 0, 2}, ByteArray{1, 2, 3, 4, 5, 6})),
                 Interop::TavikCanInteropException);
    EXPECT_TRUE(can->IsConnected());
}

TEST_F(BridgeMaintenance, SetIPAddressSendsTheFirstFourAndSixBytesAndTraces) {
    LogCapture capture;
    can->SetIPAddress(Address(ByteArray{192, 168, 10, 20, 30, 40},
                              ByteArray{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}));
    // Four IP bytes and six MAC bytes follow each other without a gap; the surplus 30, 40 and 0x6F
    // are dropped.
    EXPECT_EQ(fake_driver::GetCall(Entry::SetIPAddress, 0).bytes,
              (Bytes{192, 168, 10, 20, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(capture.Lines(), Lines{"SetIPAddress - 192.168.10.20 MAC: 00-1A-2B-3C-4D-5E."});
}

TEST_F(BridgeMaintenance, SetIPAddressRefusesIncompleteAddressesBeforeTheDriver) {
    LogCapture capture;
    try {
        can->SetIPAddress(nullptr);
        FAIL() << "no error";
    } catch (const Interop::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "address");
    }
    const ByteArray ip{10, 0, 0, 1};
    const ByteArray mac{1, 2, 3, 4, 5, 6};
    // Each pair lacks something: an absent array, 3 of 4 IP bytes, 5 of 6 MAC bytes, or two empty
    // arrays. Connect pads a short IP with zeros, but SetIPAddress refuses it.
    const std::pair<ByteArray, ByteArray> incomplete[] = {{ByteArray(), mac},
                                                          {ByteArray{10, 0, 0}, mac},
                                                          {ip, ByteArray()},
                                                          {ip, ByteArray{1, 2, 3, 4, 5}},
                                                          {ByteArray(0), ByteArray(0)}};
    for (const auto& [badIp, badMac] : incomplete) {
        SCOPED_TRACE(std::to_string(badIp.size()) + "/" + std::to_string(badMac.size()));
        try {
            can->SetIPAddress(Address(badIp, badMac));
            FAIL() << "no error";
        } catch (const Interop::ArgumentNullException&) {
            FAIL() << "the address itself was given";
        } catch (const Interop::ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), "address");
        }
    }
    // None of the six refused calls may reach the driver or leave a line.
    EXPECT_EQ(fake_driver::CallCount(Entry::SetIPAddress), 0u);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(BridgeMaintenance, NothingIsTracedWithTracingOff) {
    fake_driver::SetLastBridgeError(17);
    // Debug leaves the trace lines out; the calls still work and the getter still returns 17.
    LogCapture capture(Logging::LogLevel::Debug);
    can->SetBridgeConfiguration(1, 2);
    can->ResetBridge();
    can->SetTcpTimeout(1);
    can->SetIPAddress(Address(ByteArray{10, 0, 0, 2}, ByteArray{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(can->GetLastBridgeError(), 17);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
