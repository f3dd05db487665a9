/// \file
/// Layer setting services (CiA 305) as the simulated nodes take part in them: every node
/// is an LSS slave, addressed by the identity in its 0x1018.
#pragma once

#include <cstdint>

namespace tavikcan::sim {

/// The node id of a node that has none: it runs LSS only (no boot-up, heartbeat, SDO,
/// PDO or NMT) until an LSS master gives it one.
inline constexpr std::uint8_t kUnconfiguredNodeId = 0xFF;

/// The LSS address of a node: its 0x1018 sub-indexes 1..4.
struct LssIdentity {
    std::uint32_t vendor_id = 0;     ///< 0x1018:01
    std::uint32_t product_code = 0;  ///< 0x1018:02
    std::uint32_t revision = 0;      ///< 0x1018:03
    std::uint32_t serial = 0;        ///< 0x1018:04
    friend bool operator==(const LssIdentity&, const LssIdentity&) = default;
};

/// An LSS slave is in the waiting state or in the configuration state, where it takes
/// a new node id and bit timing.
enum class LssState : std::uint8_t { kWaiting, kConfiguration };

/// Frame identifiers of LSS.
inline constexpr std::uint32_t kLssMasterId = 0x7E5;  ///< master to slaves
inline constexpr std::uint32_t kLssSlaveId = 0x7E4;   ///< slaves to master

/// What the built-in I/O device identifies itself as; configured built-in nodes have the
/// serial kBuiltInSerialBase + node id, unconfigured ones from kUnconfiguredSerialBase + 1
/// on, in the order they are added.
inline constexpr std::uint32_t kBuiltInVendorId = 0x00000A5C;
inline constexpr std::uint32_t kBuiltInProductCode = 0x00000401;  ///< its product code
inline constexpr std::uint32_t kBuiltInRevision = 0x00010000;     ///< its revision
inline constexpr std::uint32_t kBuiltInSerialBase = 0x00100000;   ///< + node id: its serial
/// Serials of unconfigured built-in nodes start above this.
inline constexpr std::uint32_t kUnconfiguredSerialBase = 0x00200000;

}  // namespace tavikcan::sim
