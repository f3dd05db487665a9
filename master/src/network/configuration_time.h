// The expected configuration date and time of a slave (0x1020:01, 0x1020:02) as a network
// file writes them: a date as YYYY-MM-DD or a number of days since 1984-01-01, a time as
// HH:MM:SS or HH:MM:SS.mmm (24-hour clock) or a number of milliseconds after midnight.
#pragma once

#include <cstdint>

#include "network/yaml_fields.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

// Days since 1984-01-01 (0x1020:01); a date before it is refused.
std::uint32_t ConfigurationDate(const Field& field);
// Milliseconds after midnight (0x1020:02), below 24 h.
std::uint32_t ConfigurationTime(const Field& field);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
