/// \file
/// Signatures of the driver library's 24 entry points and of its two notifications.
/// Every one uses the cdecl calling convention: explicit on 32-bit Windows, where
/// conventions differ, and the only convention elsewhere.
#pragma once

#include <stdint.h>

#include "tavikcan/driver/can_records.h"

/// The calling convention of the entry points and notifications: `__cdecl` on 32-bit
/// Windows, where conventions differ, and empty elsewhere.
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
/// when the driver's buffer overflowed.
/// \threading Called on the driver's own thread. It must return soon and must not
/// unload the driver; the client library's own function only queues the PDOs for its
/// thread "Pdo Receive".
typedef void(TAVIKCAN_CDECL* CAN_PdoNotification)(int32_t pdoNum, int32_t overRun);
/// Emergency notification; the record comes by value.
/// \threading Called on the driver's own thread. It must return soon and must not
/// unload the driver; the client library's own function only queues the message for its
/// thread "Emcy Receive".
typedef void(TAVIKCAN_CDECL* CAN_EmcyNotification)(int32_t errorType, int32_t bridgeError,
                                                   CAN_EMCYMSG emcyMsg, uint8_t nodeId);

/// Type of the entry point CAN_EnumerateBridges: Fills up to `capacity` records of `bridges`;
/// returns the count, or CAN_RESULT_ENUMERATE_FAILED.
typedef int32_t(TAVIKCAN_CDECL* CAN_EnumerateBridgesFn)(CAN_BRIDGEADDR* bridges, int32_t capacity);
/// Type of the entry point CAN_Connect: Opens the connection to the bridge at `address`.
typedef int32_t(TAVIKCAN_CDECL* CAN_ConnectFn)(CAN_IPADDR address);
/// Type of the entry point CAN_Disconnect: Closes the connection.
typedef int32_t(TAVIKCAN_CDECL* CAN_DisconnectFn)(void);
/// Type of the entry point CAN_SetTCPTimeout: Sets the time-out of the connection and of every wait
/// for the bridge, in ms.
typedef int32_t(TAVIKCAN_CDECL* CAN_SetTCPTimeoutFn)(int32_t timeout);
/// Type of the entry point CAN_GetFirmwareVersion: The bridge's firmware version.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetFirmwareVersionFn)(uint8_t* major, uint8_t* minor);
/// Type of the entry point CAN_GetBridgeConfiguration: The bridge's own node id and bit-rate index.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetBridgeConfigurationFn)(uint8_t* nodeId, uint32_t* baudRate);
/// Type of the entry point CAN_SetBridgeConfiguration: Sets the bridge's own node id and bit-rate
/// index.
typedef int32_t(TAVIKCAN_CDECL* CAN_SetBridgeConfigurationFn)(uint8_t nodeId, uint32_t baudRate);
/// Type of the entry point CAN_ResetBridge: Restarts the bridge.
typedef int32_t(TAVIKCAN_CDECL* CAN_ResetBridgeFn)(void);
/// Type of the entry point CAN_SetIPAddress: Gives the bridge with the MAC address `mac` the IPv4
/// address `ip`.
typedef int32_t(TAVIKCAN_CDECL* CAN_SetIPAddressFn)(CAN_IPADDR ip, CAN_MACADDR mac);
/// Type of the entry point CAN_GetLastBridgeError: The bridge's last error.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetLastBridgeErrorFn)(int32_t* code);
/// Type of the entry point CAN_GetBridgeResetCode: Why the bridge last restarted.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetBridgeResetCodeFn)(int32_t* code);
/// Type of the entry point CAN_TransmitPDO: Sends a PDO.
typedef int32_t(TAVIKCAN_CDECL* CAN_TransmitPDOFn)(CAN_PDO pdo);
/// Type of the entry point CAN_RequestPDO: Sends a remote request for a PDO's COB-ID.
typedef int32_t(TAVIKCAN_CDECL* CAN_RequestPDOFn)(CAN_PDO pdo);
/// Type of the entry point CAN_RegisterPDO: Registers a COB-ID to receive.
typedef int32_t(TAVIKCAN_CDECL* CAN_RegisterPDOFn)(CAN_PDO pdo);
/// Type of the entry point CAN_UnregisterPDOs: Unregisters every registered COB-ID.
typedef int32_t(TAVIKCAN_CDECL* CAN_UnregisterPDOsFn)(void);
/// Type of the entry point CAN_SetPDOBufferSize: Sets the number of received PDOs the driver
/// buffers.
typedef int32_t(TAVIKCAN_CDECL* CAN_SetPDOBufferSizeFn)(int32_t size);
/// Type of the entry point CAN_GetPDO: Takes the oldest received PDO; CAN_RESULT_NO_PDO_PENDING
/// when none waits.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetPDOFn)(CAN_PDO* pdo);
/// Type of the entry point CAN_SDORead: Reads an object-dictionary entry of `node` into `buffer`
/// (`bufferSize` bytes); the outcome is in `result`.
typedef int32_t(TAVIKCAN_CDECL* CAN_SDOReadFn)(uint8_t node, uint32_t index, uint8_t subIndex,
                                               uint8_t* buffer, int32_t bufferSize,
                                               CAN_SDORESULT* result);
/// Type of the entry point CAN_SDOWrite: Writes `bufferSize` bytes of `buffer` to an entry of
/// `node`; the outcome is in `result`.
typedef int32_t(TAVIKCAN_CDECL* CAN_SDOWriteFn)(uint8_t node, uint32_t index, uint8_t subIndex,
                                                uint8_t* buffer, int32_t bufferSize,
                                                CAN_SDORESULT* result);
/// Type of the entry point CAN_EnumerateNodes: Fills the node table (CAN_NODE_TABLE_SIZE entries,
/// CAN_NODE_DETECTED for a node seen).
typedef int32_t(TAVIKCAN_CDECL* CAN_EnumerateNodesFn)(uint8_t* nodeTable /* 128 entries */);
/// Type of the entry point CAN_FindNode: Probes node `nodeId`; `result` tells whether it answered.
typedef int32_t(TAVIKCAN_CDECL* CAN_FindNodeFn)(uint8_t nodeId, uint8_t* result);
/// Type of the entry point CAN_SetNodeState: Sends the NMT command `command` to `nodeId` (0: every
/// node).
typedef int32_t(TAVIKCAN_CDECL* CAN_SetNodeStateFn)(uint8_t nodeId, uint8_t command);
/// Type of the entry point CAN_GetNodeState: The CANopen state byte of `nodeId`.
typedef int32_t(TAVIKCAN_CDECL* CAN_GetNodeStateFn)(uint8_t nodeId, uint8_t* state);
/// Type of the entry point CAN_RegisterEvents: Sets (or, with nulls, clears) the two notifications,
/// for the whole process.
typedef int32_t(TAVIKCAN_CDECL* CAN_RegisterEventsFn)(CAN_PdoNotification pdoNotification,
                                                      CAN_EmcyNotification emcyNotification);

#ifdef __cplusplus
}  // extern "C"
#endif
