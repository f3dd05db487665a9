#pragma once

// Numbers as EDS and DCF files write them: decimal ("26", "-5"), hexadecimal with 0x
// ("0x1A"), octal with a leading 0 ("032"), and node-relative forms ("$NODEID+0x180",
// "0x180+$NODEID", "$NODEID"), in any case and with blanks around the "+".

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavikcan::eds {

struct Number {
    bool negative = false;        // only for plain numbers ("-5"); never with $NODEID
    std::uint64_t magnitude = 0;  // the node id already added for $NODEID forms
    bool hexadecimal = false;     // written in hex: may be a two's complement pattern
    bool node_relative = false;   // written with $NODEID
};

// nullopt when `text` is none of these forms, when a digit does not belong to its base
// ("09"), or when the value (with the node id added) does not fit 64 bits.
std::optional<Number> ParseNumber(std::string_view text, std::uint8_t node_id = 0);

// A plain unsigned number no larger than `max` (no sign, no $NODEID); nullopt otherwise.
std::optional<std::uint64_t> ParseUnsignedNumber(std::string_view text, std::uint64_t max);

}  // namespace tavikcan::eds
