// SYNC (COB-ID 0x080) and TIME (0x100) in words.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// CANopen's TIME_OF_DAY (milliseconds after midnight, days since 1984-01-01) as
// "2024-05-01 12:34:56.789". Milliseconds beyond one day carry into the date.
std::string TimeOfDayText(std::uint32_t millisecondsAfterMidnight, std::uint16_t daysSince1984);

// "SYNC", "SYNC counter 3".
DecodedFrame DecodeSync(const BusFrame& frame);
// "TIME 2024-05-01 12:34:56.789".
DecodedFrame DecodeTime(const BusFrame& frame);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
