// The 24 exported entry points, and the optional exports. Each one hands over to the Driver
// instance and turns anything thrown (memory exhausted, a thread that cannot start) into a result
// code: no exception may cross the C boundary.
#include <new>

#include "driver.h"
#include "tavikcan/driver/can_driver_exports.h"
#include "tavikcan/driver/version_note.h"
#include "tavikcan/open_driver/results.h"

// The macro takes the driver's file version and stands outside the namespaces and the extern "C"
// block.
TAVIKCAN_VERSION_NOTE(TAVIKCAN_OPEN_DRIVER_FILE_VERSION)

namespace {

using tavikcan::open_driver::Driver;

// Runs body with the process-wide Driver and returns its result unchanged. The body is finished
// before Guarded returns, so the lambdas below can capture their parameters by reference. Because
// of noexcept, an exception that still got past the handler would end the process instead of
// unwinding into the C host.
template <typename Body>
std::int32_t Guarded(Body&& body,
                     std::int32_t onFailure = TAVIKCAN_RESULT_INTERNAL_ERROR) noexcept {
    try {
        // Instance() is called inside the try because its first call constructs the Driver: a
        // constructor that throws must end in onFailure too, just like a failure in the body.
        return body(Driver::Instance());
    } catch (...) {
        return onFailure;
    }
}

}  // namespace

extern "C" {

// The second argument to Guarded replaces the default TAVIKCAN_RESULT_INTERNAL_ERROR, so an
// exception gives the caller TAVIKCAN_RESULT_FAILED here.
int32_t TAVIKCAN_CDECL CAN_EnumerateBridges(CAN_BRIDGEADDR* bridges, int32_t capacity) {
    // This entry point knows only one failure result.
    return Guarded([&](Driver& d) { return d.EnumerateBridges(bridges, capacity); },
                   TAVIKCAN_RESULT_FAILED);
}

// The address comes by value and the Driver receives a reference to this copy, which lives only
// until the call returns.
int32_t TAVIKCAN_CDECL CAN_Connect(CAN_IPADDR address) {
    return Guarded([&](Driver& d) { return d.Connect(address); });
}

int32_t TAVIKCAN_CDECL CAN_Disconnect(void) {
    return Guarded([&](Driver& d) { return d.Disconnect(); });
}

// The time-out is in milliseconds and is passed on without a range check at this layer.
int32_t TAVIKCAN_CDECL CAN_SetTCPTimeout(int32_t timeout) {
    return Guarded([&](Driver& d) { return d.SetTcpTimeout(timeout); });
}

// Output pointers are handed to the Driver as they came. If the body throws, the caller gets only
// the result code, and nothing here fills or clears the outputs.
int32_t TAVIKCAN_CDECL CAN_GetFirmwareVersion(uint8_t* major, uint8_t* minor) {
    return Guarded([&](Driver& d) { return d.GetFirmwareVersion(major, minor); });
}

int32_t TAVIKCAN_CDECL CAN_GetBridgeConfiguration(uint8_t* nodeId, uint32_t* baudRate) {
    return Guarded([&](Driver& d) { return d.GetBridgeConfiguration(nodeId, baudRate); });
}

int32_t TAVIKCAN_CDECL CAN_SetBridgeConfiguration(uint8_t nodeId, uint32_t baudRate) {
    return Guarded([&](Driver& d) { return d.SetBridgeConfiguration(nodeId, baudRate); });
}

int32_t TAVIKCAN_CDECL CAN_ResetBridge(void) {
    return Guarded([&](Driver& d) { return d.ResetBridge(); });
}

// Both structures are copies on this call's stack; the Driver gets const references to them.
int32_t TAVIKCAN_CDECL CAN_SetIPAddress(CAN_IPADDR ip, CAN_MACADDR mac) {
    return Guarded([&](Driver& d) { return d.SetIpAddress(ip, mac); });
}

int32_t TAVIKCAN_CDECL CAN_GetLastBridgeError(int32_t* code) {
    return Guarded([&](Driver& d) { return d.GetLastBridgeError(code); });
}

int32_t TAVIKCAN_CDECL CAN_GetBridgeResetCode(int32_t* code) {
    return Guarded([&](Driver& d) { return d.GetBridgeResetCode(code); });
}

// The PDO is passed by value across the C boundary and by const reference from here on, so the
// host may reuse its own structure at once.
int32_t TAVIKCAN_CDECL CAN_TransmitPDO(CAN_PDO pdo) {
    return Guarded([&](Driver& d) { return d.TransmitPdo(pdo); });
}

int32_t TAVIKCAN_CDECL CAN_RequestPDO(CAN_PDO pdo) {
    return Guarded([&](Driver& d) { return d.RequestPdo(pdo); });
}

int32_t TAVIKCAN_CDECL CAN_RegisterPDO(CAN_PDO pdo) {
    return Guarded([&](Driver& d) { return d.RegisterPdo(pdo); });
}

int32_t TAVIKCAN_CDECL CAN_UnregisterPDOs(void) {
    return Guarded([&](Driver& d) { return d.UnregisterPdos(); });
}

int32_t TAVIKCAN_CDECL CAN_SetPDOBufferSize(int32_t size) {
    return Guarded([&](Driver& d) { return d.SetPdoBufferSize(size); });
}

int32_t TAVIKCAN_CDECL CAN_GetPDO(CAN_PDO* pdo) {
    return Guarded([&](Driver& d) { return d.GetPdo(pdo); });
}

// bufferSize has to match the memory behind buffer, since the two travel separately and are not
// compared here.
int32_t TAVIKCAN_CDECL CAN_SDORead(uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                                   int32_t bufferSize, CAN_SDORESULT* result) {
    return Guarded(
        [&](Driver& d) { return d.SdoRead(node, index, subIndex, buffer, bufferSize, result); });
}

// The C signature takes a plain pointer, but the Driver's SdoWrite takes a pointer to const, so
// the host's bytes are only read.
int32_t TAVIKCAN_CDECL CAN_SDOWrite(uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                                    int32_t bufferSize, CAN_SDORESULT* result) {
    return Guarded(
        [&](Driver& d) { return d.SdoWrite(node, index, subIndex, buffer, bufferSize, result); });
}

// No table size is passed, so the caller must know how many bytes the table needs; it cannot be
// checked here.
int32_t TAVIKCAN_CDECL CAN_EnumerateNodes(uint8_t* nodeTable) {
    return Guarded([&](Driver& d) { return d.EnumerateNodes(nodeTable); });
}

int32_t TAVIKCAN_CDECL CAN_FindNode(uint8_t nodeId, uint8_t* result) {
    return Guarded([&](Driver& d) { return d.FindNode(nodeId, result); });
}

int32_t TAVIKCAN_CDECL CAN_SetNodeState(uint8_t nodeId, uint8_t command) {
    return Guarded([&](Driver& d) { return d.SetNodeState(nodeId, command); });
}

int32_t TAVIKCAN_CDECL CAN_GetNodeState(uint8_t nodeId, uint8_t* state) {
    return Guarded([&](Driver& d) { return d.GetNodeState(nodeId, state); });
}

// Both functions are set in one call, so a host that wants to change one has to pass the other
// again.
int32_t TAVIKCAN_CDECL CAN_RegisterEvents(CAN_PdoNotification pdoNotification,
                                          CAN_EmcyNotification emcyNotification) {
    return Guarded([&](Driver& d) { return d.RegisterEvents(pdoNotification, emcyNotification); });
}

// Beyond the 24: an optional export that hosts look up by name (results.h).
TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL
TavikCANOpen_GetBridgeBeacon(CAN_IPADDR address, TAVIKCAN_BRIDGE_BEACON* beacon) {
    // The bridge is named by its address here, whereas entry points such as CAN_ResetBridge take
    // none and leave the choice of bridge to the Driver.
    return Guarded([&](Driver& d) { return d.GetBridgeBeacon(address, beacon); });
}

TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL TavikCANOpen_GetBusLoad(CAN_IPADDR bridge,
                                                                      TAVIKCAN_BUS_LOAD* load) {
    return Guarded([&](Driver& d) { return d.GetBusLoad(bridge, load); });
}

// Progress is asked for by bridge and node together, as a node number alone does not say which
// bridge is meant.
TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL
TavikCANOpen_GetSdoProgress(CAN_IPADDR bridge, uint8_t node, TAVIKCAN_SDO_PROGRESS* progress) {
    return Guarded([&](Driver& d) { return d.GetSdoProgress(bridge, node, progress); });
}

TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL TavikCANOpen_CancelSdo(CAN_IPADDR bridge,
                                                                     uint8_t node) {
    return Guarded([&](Driver& d) { return d.CancelSdo(bridge, node); });
}

TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL TavikCANOpen_StartCapture(CAN_IPADDR bridge,
                                                                        uint32_t capacity) {
    return Guarded([&](Driver& d) { return d.StartCapture(bridge, capacity); });
}

TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL
TavikCANOpen_ReadCapture(CAN_IPADDR bridge, TAVIKCAN_CAPTURE_RECORD* records, uint32_t capacity,
                         uint32_t* count, uint64_t* lost, int32_t timeoutMs) {
    return Guarded([&](Driver& d) {
        return d.ReadCapture(bridge, records, capacity, count, lost, timeoutMs);
    });
}

TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL TavikCANOpen_StopCapture(CAN_IPADDR bridge) {
    return Guarded([&](Driver& d) { return d.StopCapture(bridge); });
}

}  // extern "C"
