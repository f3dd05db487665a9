#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/object_dictionary.h"

namespace tavikcan::sim {

struct EdsDictionary {
    ObjectDictionary dictionary;
    std::string product_name;           // [DeviceInfo] ProductName, if any
    std::vector<std::string> warnings;  // what was skipped or guessed, for the log
};

// Reads an EDS or DCF file (CiA 306) into a dictionary for node `node_id`, leniently:
// section and key names in any case, `$NODEID` before or after the offset, decimal
// numbers with leading zeros (no octal), objects found by their sections whether or not
// the object lists name them, DCF ParameterValue over DefaultValue. Objects that cannot be
// used are skipped with a warning. Raises SimulatorError when the file cannot be read or
// holds no usable object.
EdsDictionary LoadEdsFile(const std::filesystem::path& path, std::uint8_t node_id);
EdsDictionary ParseEds(const std::string& text, std::uint8_t node_id, const std::string& origin);

// A number as EDS files write it: "0x1A", "26", "-5", "$NODEID+0x180", "0x180+$NODEID".
// nullopt if it is none of these. The value is returned as a 64-bit two's complement
// pattern with its sign.
struct EdsNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};
std::optional<EdsNumber> ParseEdsNumber(std::string_view text, std::uint8_t node_id);

// The encoded value of `text` for an object of `data_type`; nullopt if it does not parse or
// does not fit the type.
std::optional<std::vector<std::uint8_t>> EncodeEdsValue(std::uint16_t data_type,
                                                        std::string_view text,
                                                        std::uint8_t node_id);

}  // namespace tavikcan::sim
