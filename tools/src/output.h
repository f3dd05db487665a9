// Text helpers of the tool's output: hexadecimal, byte lists, terminal detection.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavikcan::tool {

// Upper-case hexadecimal with at least `width` digits, no prefix.
std::string Hex(std::uint64_t value, int width = 1);
// "01 AB 00"
std::string HexBytes(std::span<const std::uint8_t> bytes, const char* separator = " ");
// "printable text" with non-printable characters as \xNN.
std::string Printable(std::span<const std::uint8_t> bytes);
// True when stdout is an interactive terminal (live lines are redrawn in place there).
bool StdoutIsTerminal();
// Name of a CANopen NMT state byte ("pre-operational"); "state 0xNN" for others.
std::string NodeStateName(std::int32_t state);

}  // namespace tavikcan::tool
