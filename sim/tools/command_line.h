#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/sim/simulator_options.h"

namespace tavikcan::sim::tool {

struct NodeSpec {
    std::uint8_t id = 0;
    std::string eds_path;  // empty: the built-in I/O device
};

struct CommandLine {
    SimulatorOptions options;
    std::vector<NodeSpec> nodes;  // empty after parsing: nodes 1, 2, 3 built-in
    bool log = false;
    bool help = false;
};

// Parses the program's arguments (without argv[0]); raises std::invalid_argument with a
// message for the user on a bad argument.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();

}  // namespace tavikcan::sim::tool
