/// \file
/// A node's state and its identity as far as it can be read: device type 0x1000, device
/// name 0x1008, identity 0x1018 sub 1..4. Plain data and one reading function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Who a node is: its identity entries as ReadNodeIdentity read them; a field the node did
/// not give is none (and named in `unread`).
struct NodeIdentity {
    std::uint8_t id = 0;                      ///< node id
    std::int32_t state = 0;                   ///< NMT state byte (GetNodeState)
    std::optional<std::uint32_t> deviceType;  ///< 0x1000 device type
    std::optional<std::string> name;        ///< as the node holds it: any bytes, trailing NULs cut
    std::optional<std::uint32_t> vendorId;  ///< 0x1018:01
    std::optional<std::uint32_t> productCode;  ///< 0x1018:02
    std::optional<std::uint32_t> revision;     ///< 0x1018:03
    std::optional<std::uint32_t> serial;       ///< 0x1018:04
    /// The fields that could not be read ("name", "serial", ...) and why.
    std::vector<std::pair<std::string, std::string>> unread;
};

/// Reads every field on its own, so that one the node refuses or does not answer leaves
/// the others (named in `unread`). A stopped node answers no SDO: its fields are not asked
/// for. Raises the client library's exception only when the bridge goes away (a failure
/// of kind Failure::kBridge). Safe on several threads at once for different nodes.
NodeIdentity ReadNodeIdentity(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                              std::uint8_t id);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
