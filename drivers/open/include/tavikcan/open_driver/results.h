/// \file
/// Public constants of the open driver (TavikCANOpen): its result codes, the
/// encodings of the values that cross its entry points, and the environment
/// variables it reads; and its optional exports beyond the 24 entry points (at the
/// end). The entry points themselves are declared in tavikcan/driver/can_driver_exports.h;
/// this header only gives their values a meaning.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tavikcan/driver/can_entry_points.h"

/* ---- Results of the entry points -------------------------------------------------
 * Every entry point returns one of these. Nothing else leaves the library: no
 * exception crosses the C boundary, and every wait is bounded (TCP time-out for the
 * bridge, SDO time-out for a node), so no call blocks forever. */

/** The call succeeded. */
#define TAVIKCAN_RESULT_SUCCESS CAN_RESULT_SUCCESS /* 1 */
/** Generic failure; CAN_EnumerateBridges' only failure result. */
#define TAVIKCAN_RESULT_FAILED CAN_RESULT_ENUMERATE_FAILED /* -1 */
/** No connection to a bridge is open (never connected, or disconnected). */
#define TAVIKCAN_RESULT_NOT_CONNECTED (-2)
/** The bridge did not answer in time (as an SDO result code: the node did not). Also
 *  CAN_RegisterEvents when a notification with the old functions was still running
 *  after the TCP time-out (the new ones are in place all the same). */
#define TAVIKCAN_RESULT_TIMEOUT (-3)
/** The bridge refused the request (e.g. `< error could not open bus >`, a malformed-
 *  command reply, or a connection it closed during the handshake). */
#define TAVIKCAN_RESULT_REFUSED_BY_BRIDGE (-4)
/** An argument is out of range or a required pointer is null. */
#define TAVIKCAN_RESULT_INVALID_ARGUMENT (-5)
/** CAN_GetPDO: no PDO is pending. */
#define TAVIKCAN_RESULT_NO_PDO_PENDING CAN_RESULT_NO_PDO_PENDING /* -6 */
/** The connected bridge does not offer this function (a stock socketcand daemon has no
 *  maintenance commands and no remote frames). */
#define TAVIKCAN_RESULT_NOT_SUPPORTED (-7)
/** A buffer was too small: the result code of an SDO read whose object is larger than
 *  the caller's buffer (see CAN_SDORESULT below). */
#define TAVIKCAN_RESULT_BUFFER_OVERRUN (-8)
/** The SDO transfer was aborted by the node (result code of CAN_SDORESULT only). */
#define TAVIKCAN_RESULT_SDO_ABORTED (-9)
/** The bridge or the node broke the protocol (unexpected reply or frame). */
#define TAVIKCAN_RESULT_PROTOCOL_ERROR (-10)
/** The connection to the bridge was lost; reported by every call that needs it until
 *  CAN_Disconnect or the next successful CAN_Connect. */
#define TAVIKCAN_RESULT_CONNECTION_LOST (-11)
/** The TCP connection to the bridge could not be opened (nothing listens there, or the
 *  network refused it). */
#define TAVIKCAN_RESULT_CONNECT_FAILED (-12)
/** The driver ran out of resources or hit an internal fault. */
#define TAVIKCAN_RESULT_INTERNAL_ERROR (-13)
/** The host cancelled the SDO transfer (TavikCANOpen_CancelSdo): result code of
 *  CAN_SDORESULT only. */
#define TAVIKCAN_RESULT_CANCELLED (-14)

/* ---- SDO outcome (CAN_SDORead, CAN_SDOWrite) -------------------------------------
 * The entry point returns TAVIKCAN_RESULT_SUCCESS whenever the transfer ran to an
 * outcome, and the outcome is in CAN_SDORESULT:
 *   resultCode  1                              transfer succeeded, abortCode 0
 *   resultCode  TAVIKCAN_RESULT_SDO_ABORTED    the node aborted; abortCode is its code
 *   resultCode  TAVIKCAN_RESULT_TIMEOUT        the node did not answer within the SDO
 *                                              time-out (answers naming another object do
 *                                              not extend it); the driver sent abort
 *                                              0x05040000 to the node, abortCode 0x05040000
 *   resultCode  TAVIKCAN_RESULT_PROTOCOL_ERROR the node answered out of protocol; abortCode
 *                                              is the abort the driver sent (0x05030000
 *                                              toggle, 0x05040001 command, 0x05040003
 *                                              sequence, 0x05040004 CRC, 0x06070010 length
 *                                              mismatch, ...); 0x05040000 when the node
 *                                              kept answering but the transfer made no
 *                                              progress for TAVIKCAN_SDO_STALL_LIMIT rounds
 *                                              in a row
 *   resultCode  TAVIKCAN_RESULT_BUFFER_OVERRUN read only: the object does not fit the
 *                                              caller's buffer; the driver stopped the
 *                                              transfer with abort 0x06070012, abortCode
 *                                              0x06070012
 *   resultCode  TAVIKCAN_RESULT_CANCELLED      the host cancelled the transfer from
 *                                              another thread (TavikCANOpen_CancelSdo);
 *                                              the driver sent abort 0x08000000 (general
 *                                              error) to the node, abortCode 0x08000000
 * `size` is, for a read, the number of bytes placed in the caller's buffer (never more
 * than bufferSize; after an overrun the buffer holds the object's first `size` bytes);
 * for a write, the number of bytes that the node confirmed.
 * Any other return value (not connected, connection lost, invalid argument) means the
 * transfer never reached an outcome; the record is then zero. */

/** Abort code the driver sends when the node does not answer in time. */
#define TAVIKCAN_SDO_ABORT_TIMEOUT 0x05040000u
/** Abort code of an SDO read whose object is larger than the caller's buffer. */
#define TAVIKCAN_SDO_ABORT_LENGTH_TOO_HIGH 0x06070012u
/** Abort code the driver sends for a transfer the host cancelled: CiA 301's general
 *  error, as the protocol has no code for a client that gives up (0x05040000 would claim
 *  a time-out, 0x08000021 names the server's local control). */
#define TAVIKCAN_SDO_ABORT_CANCELLED 0x08000000u
/** Rounds in a row without progress after which the driver ends a transfer (see the
 *  README, "Bounds of a transfer"): a round is one segment and its answer, or one block-
 *  transfer sub-block and its acknowledgement. */
#define TAVIKCAN_SDO_STALL_LIMIT 4

/* ---- Node table (CAN_EnumerateNodes) and CAN_FindNode ------------------------------
 * Entry i of the 128-byte table belongs to node id i. The table is filled from what the
 * bus shows since the connection opened: heartbeats, boot-ups, emergencies, SDO
 * responses, TPDOs and guarding replies of the node. */
/** The node has not been seen. */
#define TAVIKCAN_NODE_NOT_DETECTED 0
/** The node has been seen on the bus (the client library counts these). */
#define TAVIKCAN_NODE_DETECTED CAN_NODE_DETECTED /* 2 */
/** CAN_FindNode answers: the node answered the probe (an SDO read of 0x1000:00 and,
 *  where the bridge carries remote frames, a node-guarding request) ... */
#define TAVIKCAN_FIND_NODE_FOUND 2
/** ... or it did not answer within the SDO time-out. */
#define TAVIKCAN_FIND_NODE_NOT_FOUND 0

/* ---- Node states (CAN_GetNodeState): the CANopen state bytes ----------------------- */
/** Boot-up: the state byte of a boot-up message. */
#define TAVIKCAN_NODE_STATE_BOOT_UP 0x00
/** Stopped: only NMT and heartbeat or guarding. */
#define TAVIKCAN_NODE_STATE_STOPPED 0x04
/** Operational: PDOs run. */
#define TAVIKCAN_NODE_STATE_OPERATIONAL 0x05
/** Pre-operational: SDO, no PDOs. */
#define TAVIKCAN_NODE_STATE_PRE_OPERATIONAL 0x7F
/** Neither a current heartbeat nor a guarding reply tells the node's state. */
#define TAVIKCAN_NODE_STATE_UNKNOWN 0xFF

/* ---- NMT commands (CAN_SetNodeState): the CANopen command specifiers. Node id 0
 *      addresses every node. ------------------------------------------------------ */
/** Start remote node: to operational. */
#define TAVIKCAN_NMT_START 0x01
/** Stop remote node: to stopped. */
#define TAVIKCAN_NMT_STOP 0x02
/** Enter pre-operational. */
#define TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL 0x80
/** Reset node: the application and the communication parameters. */
#define TAVIKCAN_NMT_RESET_NODE 0x81
/** Reset communication: the communication parameters only. */
#define TAVIKCAN_NMT_RESET_COMMUNICATION 0x82

/* ---- Baud rate (CAN_Get/SetBridgeConfiguration): the CiA 305 bit-rate index -------- */
#define TAVIKCAN_BAUD_1000K 0 /**< 1 Mbit/s */
#define TAVIKCAN_BAUD_800K 1  /**< 800 kbit/s */
#define TAVIKCAN_BAUD_500K 2  /**< 500 kbit/s */
#define TAVIKCAN_BAUD_250K 3  /**< 250 kbit/s */
#define TAVIKCAN_BAUD_125K 4  /**< 125 kbit/s */
/* 5 is reserved and refused */
#define TAVIKCAN_BAUD_50K 6  /**< 50 kbit/s */
#define TAVIKCAN_BAUD_20K 7  /**< 20 kbit/s */
#define TAVIKCAN_BAUD_10K 8  /**< 10 kbit/s */
#define TAVIKCAN_BAUD_AUTO 9 /**< automatic bit-rate detection */

/* ---- Bridge codes (CAN_GetLastBridgeError, CAN_GetBridgeResetCode) -----------------
 * Passed on from the bridge: last error 0 = none, otherwise the class of the last
 * error frame; reset code 0 power-on, 1 reset requested by a client, 2 restart after a
 * configuration change. */

/* ---- PDO notification: announces every PDO that is ready for CAN_GetPDO (the ring's
 *      occupancy) after each arrival, and when a PDO notification is registered while
 *      PDOs wait; overRun is 1 when entries were lost since the last notification. */

/* ---- COB-IDs of CAN_PDO (CAN_RegisterPDO, CAN_TransmitPDO, CAN_RequestPDO, GetPDO) -
 * 0x000..0x7FF is an 11-bit identifier. A 29-bit identifier carries the CANopen "frame"
 * bit 29 (TAVIKCAN_COBID_EXTENDED | id); a value 0x800..0x1FFFFFFF without it is taken
 * as 29-bit too. Received 29-bit frames always carry bit 29. Bits 30 and 31 are refused
 * (they are flags of the PDO parameter objects, not part of an identifier). */
/** The CANopen "frame" bit of a COB-ID: the identifier is 29-bit. */
#define TAVIKCAN_COBID_EXTENDED 0x20000000u

/* ---- Emergency notification: errorType and bridgeError -------------------------- */
/** An EMCY frame of a node: bridgeError 0, the record and node id from the frame. */
#define TAVIKCAN_EMCY_TYPE_NODE 0
/** An error frame reported by the bridge: bridgeError is its class, node id 0, record
 *  zero. */
#define TAVIKCAN_EMCY_TYPE_BUS_ERROR 1

/* ---- Settings ------------------------------------------------------------------- */
/** CAN_SetTCPTimeout default, ms: bounds the TCP connect and every wait for the bridge.
 *  Values of 0 or less are refused. */
#define TAVIKCAN_DEFAULT_TCP_TIMEOUT_MS 3000
/** CAN_SetPDOBufferSize default (entries of the receive ring). */
#define TAVIKCAN_DEFAULT_PDO_BUFFER_SIZE 1024
/** The largest buffer size CAN_SetPDOBufferSize takes. */
#define TAVIKCAN_MAX_PDO_BUFFER_SIZE 1048576

/* Environment variables, read when the call that uses them starts:
 *   TAVIKCAN_DISCOVERY_PORT   UDP port of the beacons (default 42000)
 *   TAVIKCAN_DISCOVERY_MS     discovery window of CAN_EnumerateBridges (default 3100 ms,
 *                             just over the 3 s beacon interval of a stock daemon)
 *   TAVIKCAN_DISCOVERY_BIND   IPv4 address the beacon listener binds to (default
 *                             0.0.0.0, all interfaces; 127.255.255.255 hears only
 *                             loopback broadcasts)
 *   TAVIKCAN_BRIDGE_PORT      TCP port for CAN_Connect; overrides the beacon's (default:
 *                             the beacon's, else 29536)
 *   TAVIKCAN_BRIDGE_BUS       bus name for CAN_Connect; overrides the beacon's (default:
 *                             the beacon's, else "can0")
 *   TAVIKCAN_SDO_TIMEOUT_MS   response time-out of SDO transfers and node probes
 *                             (default 1000 ms)
 *   TAVIKCAN_SDO_BLOCK_MIN    transfers from this size on try SDO block transfer first
 *                             (default 64 bytes; 0 turns block transfer off)
 * Values that are not plain decimal numbers in range are ignored. */
#define TAVIKCAN_DEFAULT_DISCOVERY_PORT 42000 /**< TAVIKCAN_DISCOVERY_PORT's default */
#define TAVIKCAN_DEFAULT_DISCOVERY_MS 3100    /**< TAVIKCAN_DISCOVERY_MS's default, ms */
#define TAVIKCAN_DEFAULT_BRIDGE_PORT 29536    /**< TCP port when no beacon names one */
#define TAVIKCAN_DEFAULT_BRIDGE_BUS "can0"    /**< bus name when no beacon names one */
#define TAVIKCAN_DEFAULT_SDO_TIMEOUT_MS 1000  /**< TAVIKCAN_SDO_TIMEOUT_MS's default, ms */
#define TAVIKCAN_DEFAULT_SDO_BLOCK_MIN 64     /**< TAVIKCAN_SDO_BLOCK_MIN's default, bytes */

/** Name of the optional export TavikCANOpen_GetBridgeBeacon: the beacon of a discovered bridge.
 *
 * Not one of the 24 entry points and not bound by the client library: a host that
 * wants what CAN_BRIDGEADDR cannot carry (the bridge's TCP port, bus and name) looks it
 * up by name in the loaded module (dlsym, GetProcAddress) and does without it when the
 * driver lacks it.
 *
 *   int32_t TavikCANOpen_GetBridgeBeacon(CAN_IPADDR address, TAVIKCAN_BRIDGE_BEACON* beacon)
 *
 * fills `beacon` from the last beacon of the bridge at `address` that a CAN_EnumerateBridges
 * of this process heard, and returns TAVIKCAN_RESULT_SUCCESS; TAVIKCAN_RESULT_FAILED
 * when none was heard (the record is then zero), TAVIKCAN_RESULT_INVALID_ARGUMENT for a
 * null record. The port and bus are the beacon's: CAN_Connect uses them unless
 * TAVIKCAN_BRIDGE_PORT or TAVIKCAN_BRIDGE_BUS say otherwise. Safe from any thread. */
#define TAVIKCAN_GET_BRIDGE_BEACON_EXPORT "TavikCANOpen_GetBridgeBeacon"
/** Room for a bus name (at most 16 characters) and its NUL. */
#define TAVIKCAN_BEACON_BUS_SIZE 17
/** Room for the beacon's `name` attribute (at most 128 bytes, as sent) and its NUL. */
#define TAVIKCAN_BEACON_NAME_SIZE 129

/** What TavikCANOpen_GetBridgeBeacon gives: the beacon fields CAN_BRIDGEADDR cannot carry. */
typedef struct TAVIKCAN_BRIDGE_BEACON {
    uint16_t port;                        /**< TCP port of the beacon's URL */
    char bus[TAVIKCAN_BEACON_BUS_SIZE];   /**< bus name, NUL-terminated */
    char name[TAVIKCAN_BEACON_NAME_SIZE]; /**< bridge name, NUL-terminated; empty if none */
} TAVIKCAN_BRIDGE_BEACON;

/** Type of TavikCANOpen_GetBridgeBeacon (see TAVIKCAN_GET_BRIDGE_BEACON_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_GetBridgeBeaconFn)(CAN_IPADDR address,
                                                                TAVIKCAN_BRIDGE_BEACON* beacon);

#ifdef __cplusplus
static_assert(sizeof(TAVIKCAN_BRIDGE_BEACON) == 148 && alignof(TAVIKCAN_BRIDGE_BEACON) == 2);
static_assert(offsetof(TAVIKCAN_BRIDGE_BEACON, port) == 0);
static_assert(offsetof(TAVIKCAN_BRIDGE_BEACON, bus) == 2);
static_assert(offsetof(TAVIKCAN_BRIDGE_BEACON, name) == 19);
#endif

/** Name of the optional export TavikCANOpen_GetBusLoad: the load of the bridge's bus.
 *
 * Not one of the 24 entry points and not bound by the client library: a host that shows
 * how busy the bus is (`tavikcan monitor`) looks it up by name and does without it when
 * the driver lacks it.
 *
 *   int32_t TavikCANOpen_GetBusLoad(CAN_IPADDR bridge, TAVIKCAN_BUS_LOAD* load)
 *
 * asks the bridge connected now (`< getbusload >`, docs/bridge-protocol.md) and returns
 * TAVIKCAN_RESULT_SUCCESS with the record filled; TAVIKCAN_RESULT_NOT_SUPPORTED when the
 * bridge does not know the command (a stock socketcand daemon);
 * TAVIKCAN_RESULT_NOT_CONNECTED when no connection to `bridge` is open;
 * TAVIKCAN_RESULT_INVALID_ARGUMENT for a null record; otherwise the result of a failed
 * bridge command (connection lost, time-out, protocol error). The record is zero unless
 * the call succeeds. A bit rate of 0 means the bridge's bus keeps no time (the simulator
 * without a bit rate): it has no load, and both figures are 0. Blocks for one command's
 * round trip at most (CAN_SetTCPTimeout); safe from any thread. */
#define TAVIKCAN_GET_BUS_LOAD_EXPORT "TavikCANOpen_GetBusLoad"

/** What TavikCANOpen_GetBusLoad gives: the bus load the bridge keeps. */
typedef struct TAVIKCAN_BUS_LOAD {
    uint32_t bitRate;       /**< bit/s; 0: the bus is untimed and has no load */
    uint32_t lastSecondPpm; /**< share of the last second the bus was busy, parts per million */
    uint32_t sinceStartPpm; /**< share of the time since the bus started at its bit rate, ppm */
    uint32_t reserved;      /**< zero */
} TAVIKCAN_BUS_LOAD;

/** Type of TavikCANOpen_GetBusLoad (see TAVIKCAN_GET_BUS_LOAD_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_GetBusLoadFn)(CAN_IPADDR bridge,
                                                           TAVIKCAN_BUS_LOAD* load);

#ifdef __cplusplus
static_assert(sizeof(TAVIKCAN_BUS_LOAD) == 16 && alignof(TAVIKCAN_BUS_LOAD) == 4);
static_assert(offsetof(TAVIKCAN_BUS_LOAD, sinceStartPpm) == 8);
#endif

/** Name of the optional export TavikCANOpen_GetSdoProgress: the progress of an SDO transfer.
 *
 * Not one of the 24 entry points and not bound by the client library either: a host
 * that shows how far a long CAN_SDORead or CAN_SDOWrite has come asks from a second
 * thread while that call blocks, and does without when the driver lacks the export.
 *
 *   int32_t TavikCANOpen_GetSdoProgress(CAN_IPADDR bridge, uint8_t node,
 *                                       TAVIKCAN_SDO_PROGRESS* progress)
 *
 * fills `progress` with the figures of the transfer to `node` (1..127) that runs now, or
 * of the last one when none runs, and returns TAVIKCAN_RESULT_SUCCESS;
 * TAVIKCAN_RESULT_NOT_CONNECTED when no connection to `bridge` is open,
 * TAVIKCAN_RESULT_INVALID_ARGUMENT for a null record or a node outside 1..127 (the
 * record is then zero). The transfer updates the figures once per segment (segmented
 * protocol) or sub-block (block protocol): `done` grows in steps of up to 889 bytes and
 * never goes back within a transfer; each attempt of a host's retry is a transfer of
 * its own. Safe from any thread, and cheap: a few atomic loads. */
#define TAVIKCAN_GET_SDO_PROGRESS_EXPORT "TavikCANOpen_GetSdoProgress"

/** What TavikCANOpen_GetSdoProgress gives: how far a node's SDO transfer has come. */
typedef struct TAVIKCAN_SDO_PROGRESS {
    uint32_t done;       /**< bytes moved: received (read) or confirmed by the node (write) */
    uint32_t total;      /**< size of the transfer: a write's size; for a read the size the node
                          * indicated, 0 while it has not (or never does); after a transfer
                          * that succeeded, the bytes it moved */
    uint32_t transfer;   /**< number of the node's transfers since the driver was loaded, the
                          * current one included; 0 before the first */
    uint8_t active;      /**< 1 while the transfer runs, 0 once it ended */
    uint8_t upload;      /**< 1 for a read (upload), 0 for a write (download) */
    uint8_t reserved[2]; /**< zero */
} TAVIKCAN_SDO_PROGRESS;

/** Type of TavikCANOpen_GetSdoProgress (see TAVIKCAN_GET_SDO_PROGRESS_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_GetSdoProgressFn)(CAN_IPADDR bridge, uint8_t node,
                                                               TAVIKCAN_SDO_PROGRESS* progress);

#ifdef __cplusplus
static_assert(sizeof(TAVIKCAN_SDO_PROGRESS) == 16 && alignof(TAVIKCAN_SDO_PROGRESS) == 4);
static_assert(offsetof(TAVIKCAN_SDO_PROGRESS, transfer) == 8);
static_assert(offsetof(TAVIKCAN_SDO_PROGRESS, active) == 12);
#endif

/** Name of the optional export TavikCANOpen_CancelSdo: cancelling an SDO transfer.
 *
 * Not one of the 24 entry points and not bound by the client library: a host that lets
 * its user stop a long CAN_SDORead or CAN_SDOWrite (Ctrl-C in a tool) calls it from
 * another thread while that call blocks, and does without when the driver lacks it.
 *
 *   int32_t TavikCANOpen_CancelSdo(CAN_IPADDR bridge, uint8_t node)
 *
 * ends the transfer to `node` (1..127) that runs now on the connection to `bridge`, in
 * any phase: at once when it waits for the node (never after an SDO time-out), else as
 * soon as the frames it is handing to the bridge are written. The driver sends the node
 * one SDO abort for the transfer's object with code 0x08000000
 * (TAVIKCAN_SDO_ABORT_CANCELLED), so that the node takes the next request at once, and
 * the running call returns TAVIKCAN_RESULT_SUCCESS with resultCode
 * TAVIKCAN_RESULT_CANCELLED (see the SDO outcome above). Returns
 * TAVIKCAN_RESULT_SUCCESS then; TAVIKCAN_RESULT_FAILED when no transfer to `node` runs
 * (nothing is sent, nothing changes: a later transfer is not affected);
 * TAVIKCAN_RESULT_NOT_CONNECTED when no connection to `bridge` is open;
 * TAVIKCAN_RESULT_INVALID_ARGUMENT for a node outside 1..127. Safe from any thread and
 * cheap; calling it again while the cancelled transfer ends is harmless. A host that
 * retries transfers (the client library's SdoRetryCount) should stop retrying first, or
 * the next attempt starts afresh. */
#define TAVIKCAN_CANCEL_SDO_EXPORT "TavikCANOpen_CancelSdo"

/** Type of TavikCANOpen_CancelSdo (see TAVIKCAN_CANCEL_SDO_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_CancelSdoFn)(CAN_IPADDR bridge, uint8_t node);

/** Name of the optional export TavikCANOpen_StartCapture: capturing the whole bus, with
 * TavikCANOpen_ReadCapture and TavikCANOpen_StopCapture.
 *
 * Not one of the 24 entry points and not bound by the client library: a host that shows
 * every frame of the bus (`tavikcan monitor --all`) looks the three functions up by name
 * and does without them when the driver lacks them.
 *
 *   int32_t TavikCANOpen_StartCapture(CAN_IPADDR bridge, uint32_t capacity)
 *   int32_t TavikCANOpen_ReadCapture(CAN_IPADDR bridge, TAVIKCAN_CAPTURE_RECORD* records,
 *                                    uint32_t capacity, uint32_t* count, uint64_t* lost,
 *                                    int32_t timeoutMs)
 *   int32_t TavikCANOpen_StopCapture(CAN_IPADDR bridge)
 *
 * StartCapture starts capturing on the connection to `bridge` (open now) into a buffer of
 * `capacity` records (0: TAVIKCAN_DEFAULT_CAPTURE_CAPACITY; at most
 * TAVIKCAN_MAX_CAPTURE_CAPACITY, allocated at once). From then on every message the
 * bridge delivers becomes a record, in the order it came: data frames, remote frames (the
 * `< rtr >` extension) and the error frames the bridge reports (`< error CLASS ... >`:
 * kind TAVIKCAN_CAPTURE_BUS_ERROR, `id` the class). So does every frame the driver
 * writes to the bridge (SDO requests and aborts, NMT commands, PDOs, remote requests),
 * marked TAVIKCAN_CAPTURE_SENT, in the order of the writes, each placed before anything
 * the bridge delivers after it (an SDO request comes before its answer). A frame whose
 * write fails is captured all the same, just before the capture ends with the
 * connection lost. Returns TAVIKCAN_RESULT_SUCCESS; TAVIKCAN_RESULT_FAILED when a
 * capture runs already (one at a time; it belongs to whoever started it);
 * TAVIKCAN_RESULT_NOT_CONNECTED when no connection to `bridge` is open (or it is lost);
 * TAVIKCAN_RESULT_INVALID_ARGUMENT for a capacity above the maximum;
 * TAVIKCAN_RESULT_INTERNAL_ERROR when the buffer cannot be allocated.
 *
 * ReadCapture takes up to `capacity` records, the oldest first, into `records` and sets
 * `*count`; `*lost` is the number of frames lost since the capture started (the buffer
 * was full). It waits up to `timeoutMs` (0: not at all) for the first record and
 * returns TAVIKCAN_RESULT_SUCCESS, `*count` 0 when none came. When the capture has
 * ended (CAN_Disconnect, a new CAN_Connect, a bridge restart: NOT_CONNECTED; the
 * connection broke: CONNECTION_LOST) a waiting read returns at once; the records still
 * buffered are handed out first, and once none is left the read returns that result
 * (`*count` 0, `*lost` final). TAVIKCAN_RESULT_FAILED when no capture was started (or
 * it was stopped); TAVIKCAN_RESULT_NOT_CONNECTED for another bridge than the capture's;
 * TAVIKCAN_RESULT_INVALID_ARGUMENT for a null pointer, capacity 0 or a negative time-out.
 *
 * A full buffer drops the newest frame, never the oldest: the driver's reader thread
 * never waits for the host, and what the host already has room for stays a gap-free run
 * up to the loss. The next record kept carries the number of frames lost just before it
 * (`lostBefore`), so a host shows the gap where it happened; `*lost` counts them all.
 *
 * StopCapture ends the capture and frees its buffer: a waiting read returns
 * TAVIKCAN_RESULT_FAILED at once, and what was not read is gone. Returns
 * TAVIKCAN_RESULT_SUCCESS; TAVIKCAN_RESULT_FAILED when no capture was started (or it was
 * stopped already); TAVIKCAN_RESULT_NOT_CONNECTED for another bridge than the capture's.
 *
 * Cost: while no capture runs the driver pays one atomic load per batch of frames read
 * and per frame written. While one runs, one short lock per batch; the reader thread
 * wakes a waiting reader once per batch and never blocks on it.
 *
 * Threads and lifetime: all three are safe from any thread, also while another thread
 * waits in ReadCapture (several readers may wait; each record goes to one of them).
 * CAN_Disconnect from another thread ends a waiting read at once. The time stamps are
 * the bridge's where its message carries one (socketcand's SECS.USECS: flag
 * TAVIKCAN_CAPTURE_BRIDGE_TIME), else the host's clock when the driver read the message;
 * sent frames carry the host's clock when the driver wrote them; all in microseconds
 * since 1970-01-01 UTC. A host must have returned from ReadCapture (StopCapture or
 * CAN_Disconnect end its wait) before it unloads the driver, as for every entry point;
 * unloading ends the capture. */
#define TAVIKCAN_START_CAPTURE_EXPORT "TavikCANOpen_StartCapture"
/** Name of the optional export TavikCANOpen_ReadCapture (see TAVIKCAN_START_CAPTURE_EXPORT). */
#define TAVIKCAN_READ_CAPTURE_EXPORT "TavikCANOpen_ReadCapture"
/** Name of the optional export TavikCANOpen_StopCapture (see TAVIKCAN_START_CAPTURE_EXPORT). */
#define TAVIKCAN_STOP_CAPTURE_EXPORT "TavikCANOpen_StopCapture"
/** Records of the capture buffer by default: about 8 s of a fully loaded 1 Mbit/s bus,
 *  2 MiB. */
#define TAVIKCAN_DEFAULT_CAPTURE_CAPACITY 65536u
/** The most records a capture buffer takes (32 MiB). */
#define TAVIKCAN_MAX_CAPTURE_CAPACITY 1048576u

/* Record kinds (TAVIKCAN_CAPTURE_RECORD::kind). */
#define TAVIKCAN_CAPTURE_DATA 0      /**< a data frame */
#define TAVIKCAN_CAPTURE_REMOTE 1    /**< a remote (RTR) frame: `dlc` is the requested length */
#define TAVIKCAN_CAPTURE_BUS_ERROR 2 /**< an error frame the bridge reported: `id` its class */
/* Record flags (TAVIKCAN_CAPTURE_RECORD::flags). */
#define TAVIKCAN_CAPTURE_SENT 0x01u        /**< the driver wrote it to the bridge */
#define TAVIKCAN_CAPTURE_EXTENDED 0x02u    /**< 29-bit identifier */
#define TAVIKCAN_CAPTURE_BRIDGE_TIME 0x04u /**< timeMicros is the bridge's time stamp */

/** One captured message of the bus (TavikCANOpen_ReadCapture). */
typedef struct TAVIKCAN_CAPTURE_RECORD {
    int64_t timeMicros;  /**< microseconds since 1970-01-01 UTC */
    uint32_t id;         /**< 11 or 29 bits; a bus error's class */
    uint8_t kind;        /**< TAVIKCAN_CAPTURE_DATA, _REMOTE, _BUS_ERROR */
    uint8_t flags;       /**< TAVIKCAN_CAPTURE_SENT | _EXTENDED | _BRIDGE_TIME */
    uint8_t dlc;         /**< 0..8 */
    uint8_t reserved;    /**< zero */
    uint8_t data[8];     /**< bytes from dlc on are zero */
    uint32_t lostBefore; /**< frames lost (buffer full) between the previous record and this */
    uint32_t reserved2;  /**< zero */
} TAVIKCAN_CAPTURE_RECORD;

/** Type of TavikCANOpen_StartCapture (see TAVIKCAN_START_CAPTURE_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_StartCaptureFn)(CAN_IPADDR bridge, uint32_t capacity);
/** Type of TavikCANOpen_ReadCapture (see TAVIKCAN_START_CAPTURE_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_ReadCaptureFn)(CAN_IPADDR bridge,
                                                            TAVIKCAN_CAPTURE_RECORD* records,
                                                            uint32_t capacity, uint32_t* count,
                                                            uint64_t* lost, int32_t timeoutMs);
/** Type of TavikCANOpen_StopCapture (see TAVIKCAN_START_CAPTURE_EXPORT). */
typedef int32_t(TAVIKCAN_CDECL* TavikCANOpen_StopCaptureFn)(CAN_IPADDR bridge);

#ifdef __cplusplus
/* 8-byte time first: the same layout whether int64_t aligns to 4 (i386 Linux) or 8. */
static_assert(sizeof(TAVIKCAN_CAPTURE_RECORD) == 32);
static_assert(offsetof(TAVIKCAN_CAPTURE_RECORD, id) == 8);
static_assert(offsetof(TAVIKCAN_CAPTURE_RECORD, kind) == 12);
static_assert(offsetof(TAVIKCAN_CAPTURE_RECORD, dlc) == 14);
static_assert(offsetof(TAVIKCAN_CAPTURE_RECORD, data) == 16);
static_assert(offsetof(TAVIKCAN_CAPTURE_RECORD, lostBefore) == 24);
#endif
