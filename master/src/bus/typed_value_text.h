// Values of object-dictionary entries as the bus carries them, shown by their CANopen data
// type: for SDO transfers (whole bytes) and for PDO values (any number of bits).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

struct ShownValue {
    std::string text;    // "500 (0x01F4)", "-1234", "true", "1.5", "\"text\"", "01 02"
    FieldValue value;    // the same as a number, truth value or text (UTF-8)
    bool typed = false;  // false: shown as bytes (type unknown, or the size does not fit it)
};

// `bytes` as a value of `dataType`. Unsigned integers in decimal with their hexadecimal
// pattern, signed ones in decimal, reals in the shortest form that reads back the same,
// strings in quotes (VISIBLE_STRING bytes that are no printable ASCII as \xNN; UNICODE_STRING
// as UTF-8 with control characters as \xNN; the field holds the text itself, as UTF-8),
// TIME_OF_DAY as a date and time; everything else, and a size that does not fit the type, as
// hex bytes.
ShownValue ShowValue(std::uint16_t dataType, std::span<const std::uint8_t> bytes);

// A PDO value of `bits` bits (1..64), right-aligned in `raw`. An integer of fewer bits than
// its type is widened (signed ones sign-extended from their top bit); an unknown type
// (`dataType` 0) is shown as a hexadecimal number of the bits.
ShownValue ShowBitField(std::uint16_t dataType, std::uint64_t raw, unsigned bits);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
