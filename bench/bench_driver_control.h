// Control surface of the benchmark driver: the calls a benchmark makes to the driver
// library itself, beside the 24 CAN_ entry points the client library binds.
//
// The benchmark driver does no work: every entry point returns success at once, so a
// benchmark measures the client library rather than the driver.
#pragma once

#include <stdint.h>

#include "tavikcan/driver/can_driver_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/// When nonzero, CAN_GetPDO hands out a canned PDO (COB-ID 0x181, 8 bytes whose
/// value is the steady-clock time of the fetch in nanoseconds, little-endian);
/// when zero it answers CAN_RESULT_NO_PDO_PENDING. Initially zero.
TAVIKCAN_DRIVER_EXPORT void TAVIKCAN_CDECL BenchDriver_SetPdoPending(int32_t pending);

/// Calls the registered PDO notification with `pdoNum` on the calling thread, as the
/// driver's own thread would; returns 0 when no notification is registered.
TAVIKCAN_DRIVER_EXPORT int32_t TAVIKCAN_CDECL BenchDriver_FirePdoNotification(int32_t pdoNum);

#ifdef __cplusplus
}  // extern "C"
#endif
