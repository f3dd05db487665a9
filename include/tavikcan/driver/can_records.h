/// \file
/// The six fixed-layout records exchanged with the driver library. The driver reads
/// and writes them as raw memory, so every size and offset below is binding; the
/// static_asserts keep any compiler or platform from changing them silently.
/// Multi-byte fields are in native byte order (little-endian on every target).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// IPv4 address in network order: bytes[0] is the first number of the dotted text.
typedef struct CAN_IPADDR {
    uint8_t bytes[4];  ///< the four numbers of the dotted text, in order
} CAN_IPADDR;

/// MAC address: bytes[0] is the first pair of the dashed text.
typedef struct CAN_MACADDR {
    uint8_t bytes[6];  ///< the six pairs of the dashed text, in order
} CAN_MACADDR;

/// A bridge's address; arrays of these have a stride of exactly 10 bytes.
typedef struct CAN_BRIDGEADDR {
    CAN_IPADDR ip;    ///< the bridge's IPv4 address
    CAN_MACADDR mac;  ///< the bridge's MAC address
} CAN_BRIDGEADDR;

/// A process data object. `rtr` is never read or written by the library; records
/// that the library builds carry 0 there.
typedef struct CAN_PDO {
    uint32_t cobId;   ///< 11-bit identifier, or 29-bit as the driver encodes it
    int32_t rtr;      ///< never read by the library; records it builds carry 0
    int32_t size;     ///< valid payload bytes, 0..8
    uint8_t data[8];  ///< the payload; bytes from `size` on carry no meaning
} CAN_PDO;

/// Outcome of one SDO transfer; only the driver fills it.
typedef struct CAN_SDORESULT {
    int32_t size;        ///< bytes read into the buffer, or written
    int32_t resultCode;  ///< 1: the transfer succeeded; otherwise the driver's code
    uint32_t abortCode;  ///< the SDO abort code; 0 when none
} CAN_SDORESULT;

/// An emergency message; only the driver fills it. The two trailing bytes complete
/// the 12-byte record and carry no meaning.
typedef struct CAN_EMCYMSG {
    uint32_t errorCode;                 ///< the emergency error code (16 bits used)
    uint8_t errorRegister;              ///< the node's error register (0x1001)
    uint8_t manufacturerErrorField[5];  ///< the frame's manufacturer-specific bytes
    uint8_t reserved[2];                ///< no meaning
} CAN_EMCYMSG;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(CAN_IPADDR) == 4 && alignof(CAN_IPADDR) == 1);
static_assert(offsetof(CAN_IPADDR, bytes) == 0);
static_assert(sizeof(CAN_MACADDR) == 6 && alignof(CAN_MACADDR) == 1);
static_assert(offsetof(CAN_MACADDR, bytes) == 0);
static_assert(sizeof(CAN_BRIDGEADDR) == 10 && alignof(CAN_BRIDGEADDR) == 1);
static_assert(offsetof(CAN_BRIDGEADDR, ip) == 0 && offsetof(CAN_BRIDGEADDR, mac) == 4);
static_assert(sizeof(CAN_PDO) == 20);
static_assert(offsetof(CAN_PDO, cobId) == 0 && offsetof(CAN_PDO, rtr) == 4);
static_assert(offsetof(CAN_PDO, size) == 8 && offsetof(CAN_PDO, data) == 12);
static_assert(sizeof(CAN_SDORESULT) == 12);
static_assert(offsetof(CAN_SDORESULT, size) == 0 && offsetof(CAN_SDORESULT, resultCode) == 4);
static_assert(offsetof(CAN_SDORESULT, abortCode) == 8);
static_assert(sizeof(CAN_EMCYMSG) == 12);
static_assert(offsetof(CAN_EMCYMSG, errorCode) == 0 && offsetof(CAN_EMCYMSG, errorRegister) == 4);
static_assert(offsetof(CAN_EMCYMSG, manufacturerErrorField) == 5);
static_assert(offsetof(CAN_EMCYMSG, reserved) == 10);
#endif
