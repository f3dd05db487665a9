// Emergency messages (COB-ID 0x080 + node) in words: the error code by its CiA 301 class
// and, for the standard codes, their meaning; the error register's bits.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// The class of an error code by its high byte (or nibble): "current, output side" for
// 0x23xx, "communication" for 0x81xx, "error reset / no error" for 0x00xx, "reserved" for a
// range CiA 301 leaves free.
std::string EmcyClassText(std::uint16_t errorCode);
// What a standard error code means beyond its class: "over-current" for 0x2310, "CAN
// overrun (objects lost)" for 0x8110; "" for the codes that only name their class.
std::string EmcyCodeText(std::uint16_t errorCode);
// The set bits of the error register (object 0x1001): "generic, current"; "" for none.
std::string ErrorRegisterText(std::uint8_t errorRegister);

// An EMCY of `node`: "EMCY node 5: 0x2310 current, output side (over-current), error register
// 0x03 (generic, current), manufacturer 01 02 03 04 05".
DecodedFrame DecodeEmcy(const BusFrame& frame, std::uint8_t node);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
