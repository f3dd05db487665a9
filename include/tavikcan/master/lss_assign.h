/// \file
/// The input and output of LssMaster::AssignAll, which gives every unconfigured node a
/// node id. Plain data.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "tavikcan/master/lss_identity.h"
#include "tavikcan/master/lss_scan_options.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// How LssMaster::AssignAll gives node ids to the unconfigured nodes it finds.
struct AssignOptions {
    /// The first node id to give (1..127); each node found gets the next id not taken.
    std::uint8_t firstNodeId = 1;
    /// Node ids already in use on the bus (index = node id): the caller knows them, for
    /// instance from the nodes that answered an SDO probe or sent a heartbeat. The ids
    /// AssignAll gives are added as it goes.
    std::bitset<128> taken;
    /// Store each node's configuration (store configuration) before it leaves
    /// configuration state, so that it keeps the id after a power cycle.
    bool store = false;
    /// What the fastscans already know (a known vendor and product make them shorter).
    FastscanOptions scan;
};

/// One node AssignAll configured.
struct AssignedNode {
    LssIdentity identity;     ///< what LSS found it by
    std::uint8_t nodeId = 0;  ///< the node id it was given
    bool stored = false;      ///< its configuration was stored (AssignOptions::store)
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
