// Text helpers of the tool's output: hexadecimal, byte lists, terminal detection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::tool {

// Upper-case hexadecimal with at least `width` digits, no prefix.
std::string Hex(std::uint64_t value, int width = 1);
// "01 AB 00"
std::string HexBytes(std::span<const std::uint8_t> bytes, const char* separator = " ");
// "printable text" with non-printable characters as \xNN.
std::string Printable(std::span<const std::uint8_t> bytes);
std::string Printable(std::string_view text);
// Rows as columns on stdout, each as wide as its widest cell, two spaces apart.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
// True when stdout is an interactive terminal (live lines are redrawn in place there).
bool StdoutIsTerminal();
// True when stderr is an interactive terminal (notes about waits go there only then).
bool StderrIsTerminal();
// Name of a CANopen NMT state byte ("pre-operational"); "state 0xNN" for others.
std::string NodeStateName(std::int32_t state);

}  // namespace tavikcan::tool
