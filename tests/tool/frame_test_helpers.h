// Frames to put on the simulated bus and the lines the tool prints about them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::tool::test {

// A frame of `data.size()` bytes; a remote frame takes the size as its DLC, no data.
inline sim::CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> data, bool extended = false,
                           bool remote = false) {
    sim::CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.remote = remote;
    frame.dlc = static_cast<std::uint8_t>(data.size());
    if (!remote)
        std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

}  // namespace tavikcan::tool::test
