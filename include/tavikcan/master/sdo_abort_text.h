/// \file
/// The texts of CiA 301's SDO abort codes: the one table the tool's messages and the bus
/// decoder share. Plain data, no dependency on the library.
#pragma once

#include <cstdint>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// "object does not exist in the object dictionary" for 0x06020000; "" if unknown.
std::string AbortCodeText(std::uint32_t abortCode);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
