#pragma once

// Values as EDS and DCF files write them (DefaultValue, ParameterValue, LowLimit,
// HighLimit), encoded as the object holds them on the bus.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// A value as a DCF writes it, or why it cannot be written.
struct FormattedValue {
    std::optional<std::string> text;  // nullopt: no text holds the value
    std::string refusal;              // why not, when there is no text
};

// The text a DCF gives `bytes`, the value of an object of `data_type`: one that EncodeValue
// reads back to exactly these bytes (for any node id), in the forms CiA 306 writes:
//   BOOLEAN: 0 or 1;
//   unsigned integers, TIME_OF_DAY, TIME_DIFFERENCE: hex with 0x, every digit of the
//     type ("0x00FA" for UNSIGNED16);
//   signed integers: decimal ("-40");
//   REAL32/REAL64: the shortest decimal that gives the same bits ("1.5"), else (NaN,
//     the infinities) the bit pattern in hex;
//   VISIBLE_STRING: the bytes as they are; UNICODE_STRING: the text in UTF-8;
//   OCTET_STRING, DOMAIN: the bytes in hex without blanks ("0102AB"), any bytes;
//   empty strings and domains: the empty text.
// A VISIBLE_STRING or UNICODE_STRING that one INI line cannot hold as it is (a line
// break or another control character, NUL included; a blank at either end; a ';' after a
// blank) has no text: CiA 306 knows no escapes for them, and another form would be read
// back as other bytes. Nor has a fixed-size value of another size, a BOOLEAN other than 0
// or 1, UTF-16 that is not valid, or a value of a type that is no basic type.
FormattedValue FormatValue(std::uint16_t data_type, std::span<const std::uint8_t> bytes);

}  // namespace tavikcan::eds
