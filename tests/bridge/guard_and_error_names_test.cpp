// Every bridge and node operation: the name the call guard refuses it under, the name
// its driver errors carry (two texts that differ for some operations), and that a
// refused call reaches no driver and writes no trace line.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::ByteArray;
using Interop::TavikCanInterface;

// Runs one table of operations against an interface in three states: with no driver loaded,
// disposed, and loaded with a driver made to fail. Each row ties a call to the two names and to
// the fake driver's entry, so the tests share the same loop and differ in the error they expect.
// In the first two states the driver's total call count must stay at zero; in the third, each row
// queues one failing result and expects one call. A row added here is covered by all three tests.
struct Operation {
    const char* guardName;
    const char* errorName;
    // Picks where the failing result is queued and which call count is read. It can be spelled
    // unlike both names: GetLastBridgeResetCode goes with Entry::GetBridgeResetCode.
    Entry entry;
    std::int32_t failure;  // a result the driver refuses the call with
    std::function<void(TavikCanInterface&)> call;
};

// Fills in both addresses, four IP bytes and six MAC bytes, so the same helper serves Connect and
// SetIPAddress. Each call makes a new object, so rows share no state.
std::shared_ptr<Interop::TavikCanBridgeAddress> FullAddress() {
    auto address = std::make_shared<Interop::TavikCanBridgeAddress>();
    address->IPAddress(ByteArray{10, 0, 0, 5});
    address->MacAddress(ByteArray{0, 1, 2, 3, 4, 5});
    return address;
}

// The two names differ in two rows, SetTCPTimeout/SetTcpTimeout and SetIPAdddress/SetIPAddress, so
// neither can be derived from the other. Both are compared letter by letter with the messages.
std::vector<Operation> Operations() {
    return {
        {"EnumerateBridges", "EnumerateBridges", Entry::EnumerateBridges, -1,
         [](TavikCanInterface& can) {
             // Only needed to make the call; the tests look at the error and drop the output
             // values.
             std::int32_t count = 0;
             can.EnumerateBridges(
                 Interop::Array<std::shared_ptr<Interop::TavikCanBridgeAddress>>(2), count);
         }},
        {"Connect", "Connect", Entry::Connect, -9,
         [](TavikCanInterface& can) { can.Connect(FullAddress()); }},
        {"Disconnect", "Disconnect", Entry::Disconnect, -9,
         [](TavikCanInterface& can) { can.Disconnect(); }},
        {"SetBridgeConfiguration", "SetBridgeConfiguration", Entry::SetBridgeConfiguration, -9,
         [](TavikCanInterface& can) { can.SetBridgeConfiguration(1, 2); }},
        {"GetBridgeConfiguration", "GetBridgeConfiguration", Entry::GetBridgeConfiguration, -9,
         [](TavikCanInterface& can) {
             std::uint8_t nodeId = 0;
             std::int32_t baudRate = 0;
             can.GetBridgeConfiguration(nodeId, baudRate);
         }},
        {"GetFirmwareVersion", "GetFirmwareVersion", Entry::GetFirmwareVersion, -9,
         [](TavikCanInterface& can) {
             std::uint8_t major = 0;
             std::uint8_t minor = 0;
             can.GetFirmwareVersion(major, minor);
         }},
        {"GetLastBridgeError", "GetLastBridgeError", Entry::GetLastBridgeError, -9,
         [](TavikCanInterface& can) { can.GetLastBridgeError(); }},
        {"GetLastBridgeResetCode", "GetLastBridgeResetCode", Entry::GetBridgeResetCode, -9,
         [](TavikCanInterface& can) { can.GetLastBridgeResetCode(); }},
        {"ResetBridge", "ResetBridge", Entry::ResetBridge, -9,
         [](TavikCanInterface& can) { can.ResetBridge(); }},
        {"SetTCPTimeout", "SetTcpTimeout", Entry::SetTCPTimeout, -9,
         [](TavikCanInterface& can) { can.SetTcpTimeout(500); }},
        {"SetIPAdddress", "SetIPAddress", Entry::SetIPAddress, -9,
         [](TavikCanInterface& can) { can.SetIPAddress(FullAddress()); }},
        {"EnumerateNodes", "EnumerateNodes", Entry::EnumerateNodes, -9,
         [](TavikCanInterface& can) { can.EnumerateNodes(); }},
        {"FindNode", "FindNode", Entry::FindNode, -9,
         [](TavikCanInterface& can) { can.FindNode(3); }},
        {"GetNodeState", "GetNodeState", Entry::GetNodeState, -9,
         [](TavikCanInterface& can) { can.GetNodeState(3); }},
        {"SetNodeState", "SetNodeState", Entry::SetNodeState, -9,
         [](TavikCanInterface& can) { can.SetNodeState(3, 1); }},
    };
}

TEST(BridgeAndNodeNames, GuardRefusesUnderTheGuardNameWithoutCallingTheDriver) {
    // The fake driver's counts live outside the interface objects, so calls left over from another
    // test would spoil the zero total below.
    fake_driver::Reset();
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.guardName);
        TavikCanInterface can;  // no driver loaded
        try {
            op.call(can);
            // FAIL returns from the test function, so the first operation that raises nothing ends
            // the loop. The EXPECT checks in the handler let it go on to the next row.
            FAIL() << "no error";
        } catch (const Interop::ObjectDisposedException&) {
            // Caught ahead of InvalidOperationException, so a disposed error is reported as such
            // even if it is a kind of that type.
            FAIL() << "not disposed";
        } catch (const Interop::InvalidOperationException& e) {
            EXPECT_EQ(e.Message(),
                      std::string("TavikCanOpen DLL handle is invalid, call to method [") +
                          op.guardName + "] not allowed.");
        }
    }
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);
}

TEST(BridgeAndNodeNames, DisposedObjectRefusesEveryOperation) {
    auto can = LoadedInterface();
    // Disposing comes after a successful load, so the refusal is due to the disposal and not to a
    // missing driver.
    can->Dispose();
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.guardName);
        EXPECT_THROW(op.call(*can), Interop::ObjectDisposedException);
    }
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);
}

TEST(BridgeAndNodeNames, DriverErrorsCarryTheErrorNameAndTheResultAndTraceNothing) {
    auto can = LoadedInterface();
    LogCapture capture;
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.errorName);
        // Queued just before the call and for this entry alone, so the failure belongs to this
        // row. The count of one below also shows that a failed call is not repeated.
        fake_driver::QueueResults(op.entry, {op.failure});
        try {
            op.call(*can);
            FAIL() << "no error";
        } catch (const Interop::TavikCanInteropException& e) {
            // For Connect and -9 the text is "TavikCanInterface->Connect: -9"; the number is also
            // available through ErrorCode.
            EXPECT_EQ(e.Message(), std::string("TavikCanInterface->") + op.errorName + ": " +
                                       std::to_string(op.failure));
            EXPECT_EQ(e.ErrorCode(), op.failure);
        }
        EXPECT_EQ(fake_driver::CallCount(op.entry), 1u);
    }
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
