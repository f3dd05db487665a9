// Frames as can-utils' cansend takes them on its command line: `123#DEADBEEF`,
// `00000123#DE.AD.BE.EF`, `123#R`, `123#R4`. Plain text in, plain data out (no printing,
// no command line), for `tavikcan send` and whoever else reads the syntax.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "master_names.h"
#include "tavikcan/master/bus_frame.h"

namespace tavikcan::tool {

// A frame text that does not follow the syntax; the message says what is wrong, without
// the text itself (callers quote it).
class CansendSyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `ID#DATA` or `ID#R[LEN]`:
// - ID: exactly 3 hex digits for an 11-bit identifier (up to 7FF), exactly 8 for a 29-bit
//   one (up to 1FFFFFFF; 00000123 is the 29-bit identifier 0x123), either case;
// - DATA: 0 to 8 bytes of two hex digits each; one '.' may stand before each byte and at
//   the end (11.22.33, .11, 1122.), as cansend skips them;
// - R (or r): a remote frame, LEN its data length code 0..8 (default 0).
// CAN FD (`ID##FLAGS DATA`) and the DLC of 9..15 (`_D`) of classic frames are refused in
// words: the bridges carry classic CAN frames of up to 8 bytes. Fills id, extended,
// remote, dlc and data of the frame; the rest stays as BusFrame's defaults.
BusFrame ParseCansendFrame(std::string_view text);

// The frame as cansend takes it: `123#DEADBEEF`, `00000123#`, `123#R4` (`123#R` for a
// remote frame of length 0). ParseCansendFrame reads it back the same.
std::string CansendText(const BusFrame& frame);

// The COB-ID that names the frame's identifier to the library's PDO calls: an 11-bit
// identifier as it is, a 29-bit one with bit 29 set (the open driver's and CANopen's
// frame bit), so that 00000123 stays a 29-bit frame.
std::uint32_t CobIdOf(const BusFrame& frame);

}  // namespace tavikcan::tool
