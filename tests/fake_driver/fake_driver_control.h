// Control interface of the fake driver library, a scriptable stand-in for the
// bridge's driver. Tests link the fake driver directly and script it through these
// functions; the library under test loads the same module at run time and calls
// its 24 CAN_ entry points.
//
// Every call is recorded with its arguments as raw bytes, in parameter order:
// - by-value records: the record's bytes (CAN_IPADDR 4, CAN_MACADDR 6, CAN_PDO 20);
// - integers: their native bytes (u8 1, int32/u32 4);
// - pointers the driver writes through: nothing (see `pointer` and `capacity`);
// - CAN_SDOWrite additionally appends the bufferSize bytes it was given.
// Results come from a queue per entry point, then from its default (initially 1).
//
// Thread safety: every function may be called from any thread. The fake never holds
// its lock while it calls a notification, so a notification may call CAN_GetPDO.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tavikcan/driver/can_entry_points.h"

#if defined(_WIN32)
#define FAKE_DRIVER_API __declspec(dllexport)
#else
#define FAKE_DRIVER_API __attribute__((visibility("default")))
#endif

namespace fake_driver {

enum class Entry : int {
    Connect,
    Disconnect,
    EnumerateBridges,
    SetTCPTimeout,
    GetFirmwareVersion,
    GetBridgeConfiguration,
    SetBridgeConfiguration,
    ResetBridge,
    SetIPAddress,
    GetLastBridgeError,
    GetBridgeResetCode,
    TransmitPDO,
    RequestPDO,
    RegisterPDO,
    UnregisterPDOs,
    SetPDOBufferSize,
    GetPDO,
    SDORead,
    SDOWrite,
    EnumerateNodes,
    FindNode,
    SetNodeState,
    GetNodeState,
    RegisterEvents,
    Count
};

struct Call {
    std::vector<std::uint8_t> bytes;
    std::uintptr_t pointer = 0;  // buffer address of SDO calls and EnumerateBridges
    std::int32_t capacity = 0;   // bufferSize of SDO calls, capacity of EnumerateBridges
    std::thread::id thread;
};

struct SdoResponse {
    std::vector<std::uint8_t> data;  // written to the buffer, at most bufferSize bytes
    CAN_SDORESULT record{};
};

struct PdoFetch {
    std::int32_t result = CAN_RESULT_SUCCESS;
    CAN_PDO record{};
};

/// Forgets every call, script and programmed value; unregisters notifications.
FAKE_DRIVER_API void Reset();

// ---- Results ----
FAKE_DRIVER_API void SetDefaultResult(Entry entry, std::int32_t result);
/// Results for the next calls of `entry`, in order, before its default applies again.
FAKE_DRIVER_API void QueueResults(Entry entry, const std::vector<std::int32_t>& results);

// ---- Recorded calls ----
FAKE_DRIVER_API std::size_t CallCount(Entry entry);
FAKE_DRIVER_API Call GetCall(Entry entry, std::size_t index);
FAKE_DRIVER_API std::size_t TotalCallCount();

// ---- Programmed out-values ----
/// EnumerateBridges writes min(records, capacity) entries and returns `result`
/// (when no result is queued; by default the number of records).
FAKE_DRIVER_API void SetBridges(const std::vector<CAN_BRIDGEADDR>& records);
FAKE_DRIVER_API void SetFirmwareVersion(std::uint8_t major, std::uint8_t minor);
FAKE_DRIVER_API void SetBridgeConfiguration(std::uint8_t nodeId, std::uint32_t baudRate);
FAKE_DRIVER_API void SetLastBridgeError(std::int32_t code);
FAKE_DRIVER_API void SetBridgeResetCode(std::int32_t code);
FAKE_DRIVER_API void SetNodeTable(const std::array<std::uint8_t, CAN_NODE_TABLE_SIZE>& table);
FAKE_DRIVER_API void SetFindNodeAnswer(std::uint8_t answer);
FAKE_DRIVER_API void SetNodeState(std::uint8_t state);
/// Responses of the next SDO reads (then writes) in order; when none is queued the
/// default response applies.
FAKE_DRIVER_API void QueueSdoReadResponses(const std::vector<SdoResponse>& responses);
FAKE_DRIVER_API void SetDefaultSdoReadResponse(const SdoResponse& response);
FAKE_DRIVER_API void QueueSdoWriteResponses(const std::vector<SdoResponse>& responses);
FAKE_DRIVER_API void SetDefaultSdoWriteResponse(const SdoResponse& response);
/// What the next CAN_GetPDO calls return; when none is queued: -6.
FAKE_DRIVER_API void QueuePdoFetches(const std::vector<PdoFetch>& fetches);
FAKE_DRIVER_API std::size_t PendingPdoFetches();

// ---- Notifications ----
FAKE_DRIVER_API CAN_PdoNotification RegisteredPdoNotification();
FAKE_DRIVER_API CAN_EmcyNotification RegisteredEmcyNotification();
/// Call the registered notification on the calling thread (nothing when none).
FAKE_DRIVER_API void FirePdo(std::int32_t pdoNum, std::int32_t overRun);
FAKE_DRIVER_API void FireEmcy(std::int32_t errorType, std::int32_t bridgeError,
                              const CAN_EMCYMSG& message, std::uint8_t nodeId);
/// The same on the fake's own notification thread, in the order asked.
FAKE_DRIVER_API void FirePdoAsync(std::int32_t pdoNum, std::int32_t overRun);
FAKE_DRIVER_API void FireEmcyAsync(std::int32_t errorType, std::int32_t bridgeError,
                                   const CAN_EMCYMSG& message, std::uint8_t nodeId);
/// Waits until the notification thread has made every call asked so far.
FAKE_DRIVER_API void WaitForNotifications();
/// Id of the fake's notification thread.
FAKE_DRIVER_API std::thread::id NotificationThreadId();

/// Name of an entry point without the CAN_ prefix.
FAKE_DRIVER_API const char* EntryName(Entry entry);

}  // namespace fake_driver
