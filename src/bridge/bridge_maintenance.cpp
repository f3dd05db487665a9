// The bridge's own settings and diagnostics. Guard names and error names are separate
// texts: two operations are refused under one name and report driver errors under
// another, and hosts match on both as they stand.
#include <algorithm>
#include <string>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_interface.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

using Common::Logging::Format;

constexpr std::size_t kIpBytes = sizeof(CAN_IPADDR::bytes);
constexpr std::size_t kMacBytes = sizeof(CAN_MACADDR::bytes);

// The records CAN_SetIPAddress receives need a whole IPv4 and MAC address; anything
// shorter would send a partly invented address to the bridge, so it is refused.
void RequireBytes(const ByteArray& array, std::size_t needed, const char* property) {
    if (array.size() < needed) {
        throw ArgumentException(std::string(property) + " needs " + std::to_string(needed) +
                                    " bytes; the address holds " +
                                    (array ? std::to_string(array.size()) : std::string("none")) +
                                    ".",
                                "address");
    }
}

}  // namespace

void TavikCanInterface::SetBridgeConfiguration(std::uint8_t nodeId, std::int32_t baudRate) {
    Guard("SetBridgeConfiguration");
    const std::int32_t result = lpfsetbridgeconfiguration.load(std::memory_order_relaxed)(
        nodeId, static_cast<std::uint32_t>(baudRate));
    // A new configuration ends the connection; after a refused one the object cannot
    // know whether it survived, so it stops counting on it either way.
    reusingConnection.store(false);
    isConnected.store(false);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("SetBridgeConfiguration", result);
    }
    if (log->IsTraceEnabled()) {
        log->TraceFormat("SetBridgeConfiguratino - id: 0x{0}, baudrate: {1}",
                         Format("{0:X}", nodeId), baudRate);
    }
}

void TavikCanInterface::GetBridgeConfiguration(std::uint8_t& nodeId, std::int32_t& baudRate) {
    Guard("GetBridgeConfiguration");
    nodeId = 0;
    baudRate = 0;
    std::uint8_t driverNodeId = 0;
    std::uint32_t driverBaudRate = 0;
    const std::int32_t result =
        lpfgetbridgeconfiguration.load(std::memory_order_relaxed)(&driverNodeId, &driverBaudRate);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("GetBridgeConfiguration", result);
    }
    nodeId = driverNodeId;
    baudRate = static_cast<std::int32_t>(driverBaudRate);  // the same 32 bits
    if (log->IsTraceEnabled()) {
        log->TraceFormat("GetBridgeConfiguration - id: 0x{0}, baudrate: {1}",
                         Format("{0:X}", nodeId), baudRate);
    }
}

void TavikCanInterface::GetFirmwareVersion(std::uint8_t& major, std::uint8_t& minor) {
    Guard("GetFirmwareVersion");
    std::uint8_t driverMajor = 0;
    std::uint8_t driverMinor = 0;
    major = 0;
    minor = 0;
    const std::int32_t result =
        lpfgetfirmwareversion.load(std::memory_order_relaxed)(&driverMajor, &driverMinor);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("GetFirmwareVersion", result);
    }
    major = driverMajor;
    minor = driverMinor;
    log->TraceFormat("GetFirmwareVersion - {0}.{1}", major, minor);
}

std::int32_t TavikCanInterface::GetLastBridgeError() {
    Guard("GetLastBridgeError");
    std::int32_t code = 0;
    const std::int32_t result = lpfgetlastbridgeerror.load(std::memory_order_relaxed)(&code);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("GetLastBridgeError", result);
    }
    log->TraceFormat("GetLastBridgeError - {0}", code);
    return code;
}

std::int32_t TavikCanInterface::GetLastBridgeResetCode() {
    Guard("GetLastBridgeResetCode");
    std::int32_t code = 0;
    const std::int32_t result = lpfgetbridgeresetcode.load(std::memory_order_relaxed)(&code);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("GetLastBridgeResetCode", result);
    }
    log->TraceFormat("GetLastBridgeResetCode - {0}", code);
    return code;
}

void TavikCanInterface::ResetBridge() {
    Guard("ResetBridge");
    const std::int32_t result = lpfresetbridge.load(std::memory_order_relaxed)();
    // A reset ends the connection; as with a new configuration, a refused one ends
    // this object's claim on it as well.
    reusingConnection.store(false);
    isConnected.store(false);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("ResetBridge", result);
    }
    if (log->IsTraceEnabled()) {
        log->Trace("ResetBridge");
    }
}

void TavikCanInterface::SetTcpTimeout(std::int32_t timeout) {
    Guard("SetTCPTimeout");
    const std::int32_t result = lpfsettcptimeout.load(std::memory_order_relaxed)(timeout);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("SetTcpTimeout", result);
    }
    log->TraceFormat("SetTcpTimeout - {0}ms.", timeout);
}

void TavikCanInterface::SetIPAddress(const std::shared_ptr<TavikCanBridgeAddress>& address) {
    Guard("SetIPAdddress");
    if (!address) {
        throw ArgumentNullException("address");
    }
    const ByteArray& ip = address->IPAddress();
    const ByteArray& mac = address->MacAddress();
    RequireBytes(ip, kIpBytes, "IPAddress");
    RequireBytes(mac, kMacBytes, "MacAddress");
    CAN_IPADDR ipRecord{};
    CAN_MACADDR macRecord{};
    // Only the first 4 and 6 bytes belong to the address; longer arrays are not read on.
    std::copy_n(ip.data(), kIpBytes, ipRecord.bytes);
    std::copy_n(mac.data(), kMacBytes, macRecord.bytes);
    const std::int32_t result =
        lpfsetipaddress.load(std::memory_order_relaxed)(ipRecord, macRecord);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("SetIPAddress", result);
    }
    if (log->IsTraceEnabled()) {
        log->TraceFormat("SetIPAddress - {0}.", address->ToString());
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
