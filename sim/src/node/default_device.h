#pragma once

#include <cstdint>
#include <optional>

#include "node/node_core.h"

namespace tavikcan::sim {

// The built-in node: a small CiA 401 I/O device.
//   1000 device type 0x00030191, 1001 error register, 1003 error history (8),
//   1005 SYNC COB-ID, 1008/1009/100A names, 1014 EMCY COB-ID, 1017 heartbeat 1000 ms,
//   1018 identity, 1200 SDO server, 1400/1600 RPDO1 -> 6200:01..02 outputs,
//   1800/1A00 TPDO1 (event timer 250 ms) <- 6000:01 digital inputs, 6401:01..02 analog
//   inputs (both change every 100 ms), 2000 a 2 KiB writable domain (up to 4 KiB) for large
//   transfers, 2100 load current in mA, monitored: above 1000 mA it raises EMCY 2310.
// Its serial number is kBuiltInSerialBase + node_id unless given (an unconfigured one's,
// kUnconfiguredNodeId, is). The setup rebuilds its id-dependent defaults for LSS.
NodeCore::Setup DefaultDeviceSetup(std::uint8_t node_id,
                                   std::optional<std::uint32_t> serial = std::nullopt);

}  // namespace tavikcan::sim
