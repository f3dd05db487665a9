#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "node/object_dictionary.h"
#include "tavikcan/eds/eds_file.h"

namespace tavikcan::sim {

struct EdsDictionary {
    ObjectDictionary dictionary;
    std::string product_name;           // [DeviceInfo] ProductName, if any
    std::vector<std::string> warnings;  // "line 12: ...": what was skipped or guessed
};

// The dictionary of node `node_id` as an EDS or DCF file (read by tavikcan_eds)
// describes it: $NODEID resolved, a DCF's ParameterValue over DefaultValue, UNICODE_STRING
// values as UTF-16LE. Entries of a type the nodes cannot serve, and values that do not fit
// their type, are skipped or zeroed with a warning.
EdsDictionary BuildEdsDictionary(const eds::EdsFile& file, std::uint8_t node_id);

// Reads the file, or the text of one (`origin` names it in messages), and builds the
// dictionary. Raises SimulatorError when it is no EDS file (unreadable, a directory, empty,
// binary) or holds no usable object.
EdsDictionary LoadEdsFile(const std::filesystem::path& path, std::uint8_t node_id);
// Reads the file alone (SimulatorError as LoadEdsFile), so that a node's dictionary can be
// built again for another node id.
std::shared_ptr<const eds::EdsFile> ReadEdsSource(const std::filesystem::path& path);
EdsDictionary ParseEds(const std::string& text, std::uint8_t node_id, const std::string& origin);

}  // namespace tavikcan::sim
