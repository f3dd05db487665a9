/// \file
/// Declarations of the 24 exported entry points, for the side that implements a
/// driver library (the open driver, the test double). Including this header in the
/// implementation makes the compiler check every definition against the signatures
/// that the client library binds by name.
#pragma once

#include "tavikcan/driver/can_entry_points.h"

#if defined(_WIN32)
#define TAVIKCAN_DRIVER_EXPORT __declspec(dllexport)
#else
#define TAVIKCAN_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TAVIKCAN_DECLARE_ENTRY(ret, name, params) \
    TAVIKCAN_DRIVER_EXPORT ret TAVIKCAN_CDECL name params;

TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_EnumerateBridges, (CAN_BRIDGEADDR * bridges, int32_t capacity))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_Connect, (CAN_IPADDR address))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_Disconnect, (void))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetTCPTimeout, (int32_t timeout))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetFirmwareVersion, (uint8_t * major, uint8_t* minor))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetBridgeConfiguration, (uint8_t * nodeId, uint32_t* baudRate))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetBridgeConfiguration, (uint8_t nodeId, uint32_t baudRate))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_ResetBridge, (void))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetIPAddress, (CAN_IPADDR ip, CAN_MACADDR mac))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetLastBridgeError, (int32_t * code))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetBridgeResetCode, (int32_t * code))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_TransmitPDO, (CAN_PDO pdo))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RequestPDO, (CAN_PDO pdo))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RegisterPDO, (CAN_PDO pdo))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_UnregisterPDOs, (void))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetPDOBufferSize, (int32_t size))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetPDO, (CAN_PDO * pdo))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SDORead,
                       (uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                        int32_t bufferSize, CAN_SDORESULT* result))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SDOWrite,
                       (uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                        int32_t bufferSize, CAN_SDORESULT* result))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_EnumerateNodes, (uint8_t * nodeTable))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_FindNode, (uint8_t nodeId, uint8_t* result))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_SetNodeState, (uint8_t nodeId, uint8_t command))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_GetNodeState, (uint8_t nodeId, uint8_t* state))
TAVIKCAN_DECLARE_ENTRY(int32_t, CAN_RegisterEvents,
                       (CAN_PdoNotification pdoNotification, CAN_EmcyNotification emcyNotification))

#undef TAVIKCAN_DECLARE_ENTRY

#ifdef __cplusplus
}  // extern "C"
#endif
