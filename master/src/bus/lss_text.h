// LSS (CiA 305) in words: the master's requests on 0x7E5 and the slaves' answers on 0x7E4.
#pragma once

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// "LSS switch state global: configuration", "LSS configure node id 5", "LSS answer to
// configure bit timing: error 1 (bit rate not supported)", "LSS fastscan: vendor id
// 0x12340000, bits 31..16 checked, next product code"...
DecodedFrame DecodeLss(const BusFrame& frame, bool fromMaster);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
