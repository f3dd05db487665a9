// Text helpers of the tool's output: hexadecimal, byte lists, terminal detection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/master/hex_text.h"

namespace tavikcan::tool {

// Hexadecimal, byte lists and printable texts as the master library writes them.
using Tavik::Metrology::Can::TavikCan::Master::Hex;
using Tavik::Metrology::Can::TavikCan::Master::HexBytes;
using Tavik::Metrology::Can::TavikCan::Master::Printable;
// Rows as columns on stdout, each as wide as its widest cell, two spaces apart.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
// True when stdout is an interactive terminal (live lines are redrawn in place there).
bool StdoutIsTerminal();
// True when stderr is an interactive terminal (notes about waits go there only then).
bool StderrIsTerminal();
// Name of a CANopen NMT state byte ("pre-operational"); "state 0xNN" for others.
std::string NodeStateName(std::int32_t state);

}  // namespace tavikcan::tool
