// CAN frames as can-utils' candump shows and logs them: the master library's formatting
// (tavikcan/master/candump_format.h), which a front end's trace shares with the tool.
#pragma once

#include "tavikcan/master/candump_format.h"

namespace tavikcan::tool {

using Tavik::Metrology::Can::TavikCan::Master::AlignedScreenLine;
using Tavik::Metrology::Can::TavikCan::Master::CandumpLogLine;
using Tavik::Metrology::Can::TavikCan::Master::CandumpScreenLine;
using Tavik::Metrology::Can::TavikCan::Master::CanFrameView;
using Tavik::Metrology::Can::TavikCan::Master::ErrorFrameView;
using Tavik::Metrology::Can::TavikCan::Master::FrameOfCobId;
using Tavik::Metrology::Can::TavikCan::Master::FrameViewOf;
using Tavik::Metrology::Can::TavikCan::Master::SecondsText;

}  // namespace tavikcan::tool
