// The progress bar of long SDO transfers, as text: what a line says for bytes done, the
// total and the time so far, and when a bar is drawn at all. Pure functions, so that the
// tests check them without a terminal or a transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavikcan::tool {

// A transfer shows its bar only once it has lasted this long: a quick one stays quiet.
inline constexpr std::chrono::seconds kProgressDelay{1};

// What decides whether a transfer gets a bar.
struct ProgressConditions {
    bool stderrIsTerminal = false;  // a pipe or a file gets no control characters
    bool progressKnown = false;     // the driver tells the progress (an optional export)
    bool trace = false;             // --trace: its lines would tear the bar apart
};

// True when a bar is wanted for the transfer (it still waits for kProgressDelay).
bool ProgressBarWanted(const ProgressConditions& conditions);

// "512 B", "1.5 KiB", "12.0 MiB", "1.2 GiB"
std::string ByteCountText(std::uint64_t bytes);

// One line of the bar, at most 79 characters, no line break:
//   "[########........]  50%  1.0 KiB / 2.0 KiB  512 B/s  0:02 left"
// With `total` 0 (a read whose size the node did not indicate) there is no bar and no
// time left: "1.0 KiB  512 B/s". Rate and time left come from `done` over `elapsed`, and
// read "-" while nothing can be told. A `finished` line says how long the whole transfer
// took ("in 0:12") instead of the time left.
std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::milliseconds elapsed,
                         bool finished = false);

// The same for a count of things (`unit`: "objects") rather than bytes:
//   "[########........]  50%  20 / 40 objects  0:02 left", "... 100%  40 / 40 objects  in 0:04"
// Without a total, the count alone: "20 objects".
std::string CountProgressLine(std::uint64_t done, std::uint64_t total,
                              std::chrono::milliseconds elapsed, const std::string& unit,
                              bool finished = false);

}  // namespace tavikcan::tool
