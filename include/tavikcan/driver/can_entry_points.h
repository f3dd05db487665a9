/// \file
/// Signatures of the driver library's 24 entry points and of its two notifications.
/// Every one uses the cdecl calling convention: explicit on 32-bit Windows, where
/// conventions differ, and the only convention elsewhere.
#pragma once

#include <stdint.h>

#include "tavikcan/driver/can_records.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TAVIKCAN_CDECL __cdecl
#else
#define TAVIKCAN_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// Result every entry point returns on success.
#define CAN_RESULT_SUCCESS 1
/// Result of CAN_GetPDO when no PDO is pending.
#define CAN_RESULT_NO_PDO_PENDING (-6)
/// Result of CAN_EnumerateBridges on failure (any other value is the count).
#define CAN_RESULT_ENUMERATE_FAILED (-1)
/// Entries in the node table that CAN_EnumerateNodes fills.
#define CAN_NODE_TABLE_SIZE 128
/// Node-table value that marks a node detected on the bus.
#define CAN_NODE_DETECTED 2

/// PDO notification: `pdoNum` PDOs are ready for CAN_GetPDO; `overRun` is nonzero
/// when the driver's buffer overflowed. Called on the driver's own thread.
typedef void(TAVIKCAN_CDECL* CAN_PdoNotification)(int32_t pdoNum, int32_t overRun);
/// Emergency notification, called on the driver's own thread; the record comes by value.
typedef void(TAVIKCAN_CDECL* CAN_EmcyNotification)(int32_t errorType, int32_t bridgeError,
                                                   CAN_EMCYMSG emcyMsg, uint8_t nodeId);

typedef int32_t(TAVIKCAN_CDECL* CAN_EnumerateBridgesFn)(CAN_BRIDGEADDR* bridges, int32_t capacity);
typedef int32_t(TAVIKCAN_CDECL* CAN_ConnectFn)(CAN_IPADDR address);
typedef int32_t(TAVIKCAN_CDECL* CAN_DisconnectFn)(void);
typedef int32_t(TAVIKCAN_CDECL* CAN_SetTCPTimeoutFn)(int32_t timeout);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetFirmwareVersionFn)(uint8_t* major, uint8_t* minor);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetBridgeConfigurationFn)(uint8_t* nodeId, uint32_t* baudRate);
typedef int32_t(TAVIKCAN_CDECL* CAN_SetBridgeConfigurationFn)(uint8_t nodeId, uint32_t baudRate);
typedef int32_t(TAVIKCAN_CDECL* CAN_ResetBridgeFn)(void);
typedef int32_t(TAVIKCAN_CDECL* CAN_SetIPAddressFn)(CAN_IPADDR ip, CAN_MACADDR mac);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetLastBridgeErrorFn)(int32_t* code);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetBridgeResetCodeFn)(int32_t* code);
typedef int32_t(TAVIKCAN_CDECL* CAN_TransmitPDOFn)(CAN_PDO pdo);
typedef int32_t(TAVIKCAN_CDECL* CAN_RequestPDOFn)(CAN_PDO pdo);
typedef int32_t(TAVIKCAN_CDECL* CAN_RegisterPDOFn)(CAN_PDO pdo);
typedef int32_t(TAVIKCAN_CDECL* CAN_UnregisterPDOsFn)(void);
typedef int32_t(TAVIKCAN_CDECL* CAN_SetPDOBufferSizeFn)(int32_t size);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetPDOFn)(CAN_PDO* pdo);
typedef int32_t(TAVIKCAN_CDECL* CAN_SDOReadFn)(uint8_t node, uint32_t index, uint8_t subIndex,
                                               uint8_t* buffer, int32_t bufferSize,
                                               CAN_SDORESULT* result);
typedef int32_t(TAVIKCAN_CDECL* CAN_SDOWriteFn)(uint8_t node, uint32_t index, uint8_t subIndex,
                                                uint8_t* buffer, int32_t bufferSize,
                                                CAN_SDORESULT* result);
typedef int32_t(TAVIKCAN_CDECL* CAN_EnumerateNodesFn)(uint8_t* nodeTable /* 128 entries */);
typedef int32_t(TAVIKCAN_CDECL* CAN_FindNodeFn)(uint8_t nodeId, uint8_t* result);
typedef int32_t(TAVIKCAN_CDECL* CAN_SetNodeStateFn)(uint8_t nodeId, uint8_t command);
typedef int32_t(TAVIKCAN_CDECL* CAN_GetNodeStateFn)(uint8_t nodeId, uint8_t* state);
typedef int32_t(TAVIKCAN_CDECL* CAN_RegisterEventsFn)(CAN_PdoNotification pdoNotification,
                                                      CAN_EmcyNotification emcyNotification);

#ifdef __cplusplus
}  // extern "C"
#endif
