#pragma once

// Values as EDS and DCF files write them (DefaultValue, ParameterValue, LowLimit,
// HighLimit), encoded as the object holds them on the bus.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavikcan::eds {

// The little-endian bytes of `text` for an object of `data_type`, or nullopt when it is no
// value of that type or does not fit it. An empty text is the type's zero (empty for
// strings and domains).
//   integers: any number form (number.h); signed types also take their two's complement
//     pattern in hex ("0xFFFE" is -2 for INTEGER16); BOOLEAN also "true" / "false";
//   REAL32/REAL64: a decimal number ("1.5", "-2e3") or the bit pattern in hex;
//   TIME_OF_DAY, TIME_DIFFERENCE: the 48-bit raw value as a number;
//   VISIBLE_STRING: the text as it stands;
//   UNICODE_STRING: the text (UTF-8, or ISO 8859-1 when it is not valid UTF-8) as UTF-16LE;
//   OCTET_STRING, DOMAIN: hex bytes ("01 02 AB", "0102AB", "0x0102AB"), else the text's
//     own bytes.
std::optional<std::vector<std::uint8_t>> EncodeValue(std::uint16_t data_type, std::string_view text,
                                                     std::uint8_t node_id);

}  // namespace tavikcan::eds
