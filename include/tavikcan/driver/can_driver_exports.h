/// \file
/// Declarations of the 24 exported entry points, for the side that implements a
/// driver library (the open driver, the test double). Including this header in the
/// implementation makes the compiler check every definition against the signatures
/// that the client library binds by name.
#pragma once

#include "tavikcan/driver/can_entry_points.h"

/// Exports an entry point from the driver library, with default visibility on ELF.
#if defined(_WIN32)
#define TAVIKCAN_DRIVER_EXPORT __declspec(dllexport)
#else
#define TAVIKCAN_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// Declares the exported entry point `name`; undefined again at the end of this header.
#define TAVIKCAN_DECLARE_ENTRY(ret, name, params) \
    TAVIKCAN_DRIVER_EXPORT ret TAVIKCAN_CDECL name params;

/// The entry point CAN_EnumerateBridges; what it does and returns: CAN_EnumerateBridgesFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_EnumerateBridges, (CAN_BRIDGEADDR * bridges, int32_t capacity))
/// The entry point CAN_Connect; what it does and returns: CAN_ConnectFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_Connect, (CAN_IPADDR address))
/// The entry point CAN_Disconnect; what it does and returns: CAN_DisconnectFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_Disconnect, (void))
/// The entry point CAN_SetTCPTimeout; what it does and returns: CAN_SetTCPTimeoutFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetTCPTimeout, (int32_t timeout))
/// The entry point CAN_GetFirmwareVersion; what it does and returns: CAN_GetFirmwareVersionFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetFirmwareVersion, (uint8_t * major, uint8_t* minor))
/// The entry point CAN_GetBridgeConfiguration; what it does and returns:
/// CAN_GetBridgeConfigurationFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetBridgeConfiguration, (uint8_t * nodeId, uint32_t* baudRate))
/// The entry point CAN_SetBridgeConfiguration; what it does and returns:
/// CAN_SetBridgeConfigurationFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetBridgeConfiguration, (uint8_t nodeId, uint32_t baudRate))
/// The entry point CAN_ResetBridge; what it does and returns: CAN_ResetBridgeFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_ResetBridge, (void))
/// The entry point CAN_SetIPAddress; what it does and returns: CAN_SetIPAddressFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetIPAddress, (CAN_IPADDR ip, CAN_MACADDR mac))
/// The entry point CAN_GetLastBridgeError; what it does and returns: CAN_GetLastBridgeErrorFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetLastBridgeError, (int32_t * code))
/// The entry point CAN_GetBridgeResetCode; what it does and returns: CAN_GetBridgeResetCodeFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetBridgeResetCode, (int32_t * code))
/// The entry point CAN_TransmitPDO; what it does and returns: CAN_TransmitPDOFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_TransmitPDO, (CAN_PDO pdo))
/// The entry point CAN_RequestPDO; what it does and returns: CAN_RequestPDOFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RequestPDO, (CAN_PDO pdo))
/// The entry point CAN_RegisterPDO; what it does and returns: CAN_RegisterPDOFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RegisterPDO, (CAN_PDO pdo))
/// The entry point CAN_UnregisterPDOs; what it does and returns: CAN_UnregisterPDOsFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_UnregisterPDOs, (void))
/// The entry point CAN_SetPDOBufferSize; what it does and returns: CAN_SetPDOBufferSizeFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetPDOBufferSize, (int32_t size))
/// The entry point CAN_GetPDO; what it does and returns: CAN_GetPDOFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetPDO, (CAN_PDO * pdo))
/// The entry point CAN_SDORead; what it does and returns: CAN_SDOReadFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SDORead,
                       (uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                        int32_t bufferSize, CAN_SDORESULT* result))
/// The entry point CAN_SDOWrite; what it does and returns: CAN_SDOWriteFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SDOWrite,
                       (uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                        int32_t bufferSize, CAN_SDORESULT* result))
/// The entry point CAN_EnumerateNodes; what it does and returns: CAN_EnumerateNodesFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_EnumerateNodes, (uint8_t * nodeTable))
/// The entry point CAN_FindNode; what it does and returns: CAN_FindNodeFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_FindNode, (uint8_t nodeId, uint8_t* result))
/// The entry point CAN_SetNodeState; what it does and returns: CAN_SetNodeStateFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetNodeState, (uint8_t nodeId, uint8_t command))
/// The entry point CAN_GetNodeState; what it does and returns: CAN_GetNodeStateFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetNodeState, (uint8_t nodeId, uint8_t* state))
/// The entry point CAN_RegisterEvents; what it does and returns: CAN_RegisterEventsFn.
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RegisterEvents,
                       (CAN_PdoNotification pdoNotification, CAN_EmcyNotification emcyNotification))

#undef TAVIKCAN_DECLARE_ENTRY

#ifdef __cplusplus
}  // extern "C"
#endif
