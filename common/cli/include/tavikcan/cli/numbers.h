// Numbers and addresses as users type them on a command line. Numbers are decimal
// unless `hex`; a "0x" prefix makes them hexadecimal either way. Every refusal is a
// UsageError whose message names `what` and the text, and for a number out of range
// the limit on the side it is out: "i8 value '-129' is out of range (at least -128)".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::cli {

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex = false);
std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex = false);

// "192.168.1.20": four decimal numbers 0..255 and nothing else; none otherwise.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(const std::string& text);

// A bus name as socketcand bridges and the simulator take it: 1 to 16 printable
// characters without blanks or <>&"'. UsageError naming `what` otherwise.
void CheckBusName(const std::string& name, const std::string& what = "bus name");

}  // namespace tavikcan::cli
