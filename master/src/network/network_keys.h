// The parts of a network file, each read by its own function: `options`, `master` and one
// slave. Internal to the network file reader (network_file.cpp).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "network/yaml_fields.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/network_description.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

// What `options` sets for the whole file.
struct FileOptions {
    std::filesystem::path baseFolder;  // the network file's folder
    std::filesystem::path dcfPath;     // `dcf_path`, resolved against baseFolder
    double heartbeatMultiplier = 3.0;  // `heartbeat_multiplier`: the default of master and slaves
};

// What the slaves of one file share while they are read: each DCF read once, its warnings
// told once.
struct SlaveContext {
    const FileOptions& options;
    const std::string& origin;  // the file as messages name it
    std::vector<std::string>& warnings;
    std::map<std::filesystem::path, std::shared_ptr<const eds::EdsFile>> dcfs;
    std::set<std::filesystem::path> warnedDcfs;
};

FileOptions ReadOptions(const Field& options, const std::filesystem::path& baseFolder);
MasterDescription ReadMaster(const Field& master, const FileOptions& options);
// The slave, or nullopt for one the file gives no node id (with a warning).
std::optional<SlaveDescription> ReadSlave(const Field& slave, SlaveContext& context);

// `text` (UTF-8) as a path; relative ones taken from `folder`.
std::filesystem::path ResolvePath(const std::string& text, const std::filesystem::path& folder);
// "FILE:LINE: " (or "FILE: " for line 0), the start of a warning or a refusal.
std::string Place(const std::string& origin, std::size_t line);
// A path as messages show it (UTF-8).
std::string PathText(const std::filesystem::path& path);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
