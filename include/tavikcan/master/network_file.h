/// \file
/// The network file: one YAML file describing a CANopen network (the master and each
/// slave), with the keys of dcfgen's bus description so that an existing description of
/// a bus reads as it is, and a few keys of our own (docs/network-file.md lists them all).
///
/// Reading it also reads each slave's DCF (with the project's EDS reader), for the
/// identity the boot checks: the DCF's own 0x1000 and 0x1018:01..04 values, $NODEID
/// resolved with the slave's node id, unless the file gives them. Nothing is sent on a bus.
///
/// A file the reader cannot take whole is refused with a MasterError of kind
/// Failure::kBadFile whose message names the place: "FILE:LINE: key `motor.node_id`:
/// REASON" (an unknown key, a value out of range or of the wrong YAML type, a DCF that is
/// missing or no DCF, a node id given to two slaves, a YAML syntax error). What it can read
/// but a user should hear about (a slave without node id, which is left out; a DCF's own
/// warnings) is in NetworkDescription::warnings. Thread-safe: nothing is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavikcan/master/network_description.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Files larger than this are refused: no description of a CANopen network comes near it.
inline constexpr std::uintmax_t kMaxNetworkFileSize = 4u * 1024u * 1024u;

/// Reads the network file at `path`; relative DCF paths are taken from its folder.
NetworkDescription ReadNetworkFile(const std::filesystem::path& path);

/// The same for a YAML text that is no file of its own (a test's, a host's): relative
/// DCF paths are taken from `baseFolder`, and messages name the text `origin` where they
/// would name the file.
NetworkDescription ReadNetworkText(std::string_view text, const std::filesystem::path& baseFolder,
                                   const std::string& origin);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
