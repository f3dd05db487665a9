// NMT commands (COB-ID 0x000) and error control (0x700 + node: heartbeat, boot-up, node
// guarding) in words.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// "start", "stop", "enter pre-operational", "reset node", "reset communication"; nullptr
// for a command specifier CiA 301 does not define.
const char* NmtCommandName(std::uint8_t commandSpecifier);
// "boot-up", "stopped", "operational", "pre-operational"; nullptr for another state byte.
const char* NmtStateName(std::uint8_t state);

// An NMT command: "start node 5", "stop all nodes", "reset node 5"...
DecodedFrame DecodeNmt(const BusFrame& frame);

// A frame on 0x700 + `node`. A remote frame is a node guarding request; a data frame is
// the answer to one when `guardingRequested` (a request of the master is outstanding) or
// when its toggle bit (bit 7) is set, else a heartbeat, or the boot-up for state 0.
DecodedFrame DecodeErrorControl(const BusFrame& frame, std::uint8_t node, bool guardingRequested);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
