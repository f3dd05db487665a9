// Numbers in texts a caller gives (a value to write, an object INDEX:SUB[:BITS]), by the
// rule every program of the project follows (tavikcan/cli/numbers.h: what names something
// on the bus is hexadecimal, what counts is decimal unless written with 0x). A refusal is
// MasterError kBadValue whose message names `what` and the text.
#pragma once

#include <cstdint>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master {

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex = false);
std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex = false);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
