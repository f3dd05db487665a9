/// \file
/// TavikCanNetworkManagement: the limits of CANopen node ids, for the host's use.
/// No operation of the library tests a node id against them.
#pragma once

#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// The limits of CANopen node ids, for the host's use; no operation of the library tests a
/// node id against them.
class TavikCanNetworkManagement {
  public:
    TavikCanNetworkManagement() = default;

    /// Number of nodes a CANopen network can hold.
    static constexpr std::uint32_t MaxNodes = 127;
    /// Highest node id.
    static constexpr std::uint32_t MaxNodeId = 127;
    /// Node id that addresses all nodes at once.
    static constexpr std::uint32_t BroadcastNodeId = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
