#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavikcan::sim {

// Upper-case hex with a fixed number of digits, for log lines and messages ("05", "1017").
inline std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

}  // namespace tavikcan::sim
