// Finding bridges, connecting to one and disconnecting; the object's connection state.
// Run on the calling host thread; the two connection flags are written without a lock
// (reusingConnection is cleared before isConnected and set after it, so a reader never
// sees a reused connection that is not connected).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_interface.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

constexpr std::size_t kIpBytes = sizeof(CAN_IPADDR::bytes);
constexpr std::size_t kMacBytes = sizeof(CAN_MACADDR::bytes);

std::shared_ptr<TavikCanBridgeAddress> ConvertBridgeRecord(const CAN_BRIDGEADDR& record) {
    auto address = std::make_shared<TavikCanBridgeAddress>();
    address->IPAddress(ByteArray::CopyOf(std::span<const std::uint8_t>(record.ip.bytes, kIpBytes)));
    address->MacAddress(
        ByteArray::CopyOf(std::span<const std::uint8_t>(record.mac.bytes, kMacBytes)));
    return address;
}

// The record CAN_Connect receives. It has room for 4 bytes: a longer IPAddress would
// be cut silently to some other bridge, and a missing one has nothing to connect to,
// so both are refused before the driver is called.
CAN_IPADDR ConnectRecordOf(const TavikCanBridgeAddress& address) {
    const ByteArray& ip = address.IPAddress();
    if (!ip) {
        throw ArgumentException("The address has no IPAddress to connect to.", "address");
    }
    if (ip.size() > kIpBytes) {
        throw ArgumentException("IPAddress holds " + std::to_string(ip.size()) +
                                    " bytes; an IPv4 address has at most 4.",
                                "address");
    }
    CAN_IPADDR record{};
    std::copy(ip.begin(), ip.end(), record.bytes);  // shorter arrays leave zeros behind
    return record;
}

}  // namespace

void TavikCanInterface::EnumerateBridges(
    const Array<std::shared_ptr<TavikCanBridgeAddress>>& bridges, std::int32_t& numberOfBridges) {
    Guard("EnumerateBridges");
    if (!bridges) {
        throw ArgumentNullException("bridges");
    }
    // The driver's capacity is a signed 32-bit count; an array beyond it is offered
    // only as far as that count reaches.
    const std::int32_t capacity = static_cast<std::int32_t>(
        std::min<std::size_t>(bridges.size(), std::numeric_limits<std::int32_t>::max()));
    std::vector<CAN_BRIDGEADDR> records(static_cast<std::size_t>(capacity));
    numberOfBridges = 0;
    std::int32_t count =
        lpfenumeratebridges.load(std::memory_order_relaxed)(records.data(), capacity);
    if (count == CAN_RESULT_ENUMERATE_FAILED) {
        RaiseDriverError("EnumerateBridges", count);
    }
    // A driver that reports more bridges than it had room for wrote at most `capacity`
    // records: the host is told only of the entries it can find in its array.
    count = std::min(count, capacity);
    numberOfBridges = count;
    for (std::int32_t i = 0; i < count; ++i) {
        bridges[static_cast<std::size_t>(i)] =
            ConvertBridgeRecord(records[static_cast<std::size_t>(i)]);
    }
    if (log->IsTraceEnabled()) {
        log->TraceFormat("EnumerateBridges - detected {0} bridges.", count);
        for (std::int32_t i = 0; i < count; ++i) {
            log->Trace(bridges[static_cast<std::size_t>(i)]->ToString());
        }
    }
}

void TavikCanInterface::Connect(const std::shared_ptr<TavikCanBridgeAddress>& address) {
    Connect(address, false);
}

void TavikCanInterface::Connect(const std::shared_ptr<TavikCanBridgeAddress>& address,
                                bool checkForOpenConnection) {
    Guard("Connect");
    if (!address) {
        throw ArgumentNullException("address");
    }
    bool reusing = false;
    if (checkForOpenConnection) {
        // A connection the driver already holds answers the configuration query; it
        // is reused as it is, and Disconnect leaves it to the driver. A failed probe
        // only means "open one"; its values are not needed.
        Guard("GetBridgeConfiguration");
        std::uint8_t nodeId = 0;
        std::uint32_t baudRate = 0;
        reusing = lpfgetbridgeconfiguration.load(std::memory_order_relaxed)(&nodeId, &baudRate) ==
                  CAN_RESULT_SUCCESS;
    }
    if (!reusing) {
        const CAN_IPADDR record = ConnectRecordOf(*address);
        const std::int32_t result = lpfconnect.load(std::memory_order_relaxed)(record);
        if (result != CAN_RESULT_SUCCESS) {
            reusingConnection.store(false);
            isConnected.store(false);
            RaiseDriverError("Connect", result);
        }
    }
    isConnected.store(true);
    reusingConnection.store(reusing);
    if (log->IsTraceEnabled()) {
        log->TraceFormat("Connected to bridge {0}.", address->ToString());
    }
}

void TavikCanInterface::Disconnect() {
    Guard("Disconnect");
    std::int32_t result = CAN_RESULT_SUCCESS;
    if (!reusingConnection.load()) {
        result = lpfdisconnect.load(std::memory_order_relaxed)();
    }
    // Whatever the driver answers, this object no longer counts on the connection.
    reusingConnection.store(false);
    isConnected.store(false);
    if (result != CAN_RESULT_SUCCESS) {
        // The PDO registrations stay listed: the driver may still hold them.
        RaiseDriverError("Disconnect", result);
    }
    {
        const std::lock_guard lock(bindingMutex);
        registeredPdos.clear();
    }
    if (log->IsTraceEnabled()) {
        log->Trace("Disconnected");
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
