// Numbers, times and addresses as users type them on a command line. One rule for
// every program (NumberRule): what names something on the bus (CAN identifiers,
// COB-IDs, object indexes and subindexes) is hexadecimal with or without "0x", as
// candump and cansend print it; what counts or measures (node ids, counts, times,
// sizes, values) is decimal unless written with "0x". Numbers are decimal unless `hex`;
// a "0x" prefix makes them hexadecimal either way. Every refusal is a UsageError whose
// message names `what` and the text, and for a number out of range the limit on the
// side it is out: "i8 value '-129' is out of range (at least -128)".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::cli {

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex = false);
std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex = false);

// The rule above in a few lines, for the programs' --help.
std::string NumberRule();

// The unit a time option is given in when its text has none.
enum class TimeUnit { kMilliseconds, kSeconds };

// A time in `unit`: a whole number (decimal, or hexadecimal with 0x) or a decimal
// fraction down to one millisecond ("1.2" seconds, "0.25"; a millisecond option takes
// whole numbers only, "1.0" included). `min` and `max` bound it, and a refusal names
// them in `unit`: "value '0.5' is out of range (at least 1)".
// `time` as ParseTime takes it in `unit`: "1.5" for 1500 ms in seconds, "250" in ms.
std::string FormatTime(std::chrono::milliseconds time, TimeUnit unit);

std::chrono::milliseconds ParseTime(const std::string& text, TimeUnit unit,
                                    std::chrono::milliseconds min, std::chrono::milliseconds max,
                                    const std::string& what);

// "192.168.1.20": four decimal numbers 0..255 and nothing else; none otherwise.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(const std::string& text);

// A bus name as socketcand bridges and the simulator take it: 1 to 16 printable
// characters without blanks or <>&"'. UsageError naming `what` otherwise.
void CheckBusName(const std::string& name, const std::string& what = "bus name");

}  // namespace tavikcan::cli
