/// \file
/// Hexadecimal and printable texts, as the master library writes them in its messages and
/// results (and a front end may write bytes beside them). Plain functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Upper-case hexadecimal with at least `width` digits, no prefix.
std::string Hex(std::uint64_t value, int width = 1);
/// "01 AB 00"
std::string HexBytes(std::span<const std::uint8_t> bytes, const char* separator = " ");
/// "printable text" with non-printable characters as `\xNN`.
std::string Printable(std::span<const std::uint8_t> bytes);
/// \overload
std::string Printable(std::string_view text);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
