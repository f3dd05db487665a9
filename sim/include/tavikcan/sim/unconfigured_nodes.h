/// \file
/// Unconfigured nodes as the simulator's command line asks for them: `--unconfigured N`
/// and `--node unconfigured:EDS[:SERIAL]` (the command line of tavikcan-sim and
/// `tavikcan sim` takes the words; the parsing and the adding are the simulator's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/sim/node.h"

namespace tavikcan::sim {

class Simulator;

/// The unconfigured nodes a command line asks for.
struct UnconfiguredNodes {
    /// --unconfigured N: built-in I/O devices with the serials kUnconfiguredSerialBase + 1..N.
    unsigned built_in = 0;
    /// One `--node unconfigured:EDS[:SERIAL]`.
    struct EdsDevice {
        std::string eds_path;                 ///< UTF-8
        std::optional<std::uint32_t> serial;  ///< none: the EDS file's 0x1018:04
        friend bool operator==(const EdsDevice&, const EdsDevice&) = default;
    };
    std::vector<EdsDevice> eds;  ///< --node unconfigured:EDS[:SERIAL], in order
    /// Whether it asks for no node.
    bool Empty() const { return built_in == 0 && eds.empty(); }
};

/// The most unconfigured built-in devices one --unconfigured adds.
inline constexpr unsigned kMaxUnconfiguredNodes = 127;

/// Whether a --node value asks for an unconfigured node ("unconfigured:...").
bool IsUnconfiguredNodeText(std::string_view text);
/// "unconfigured:EDS" or "unconfigured:EDS:SERIAL": SERIAL is what follows the last ':'
/// when that is a number (decimal, or hex with 0x, 32 bits), so that an EDS path may hold
/// colons (`C:\eds\device.eds`). SimulatorError in words otherwise (no path, a serial that
/// does not fit).
UnconfiguredNodes::EdsDevice ParseUnconfiguredNodeText(const std::string& text);
/// --unconfigured N: 1..kMaxUnconfiguredNodes, decimal or hex with 0x. SimulatorError
/// otherwise.
unsigned ParseUnconfiguredCount(const std::string& text);

/// Adds the nodes to `simulator` (before or after Start): the built-in ones first, then the
/// EDS ones in order. SimulatorError as AddUnconfiguredNode / AddUnconfiguredEdsNode raise.
std::vector<Node> AddUnconfiguredNodes(Simulator& simulator, const UnconfiguredNodes& nodes);

}  // namespace tavikcan::sim
