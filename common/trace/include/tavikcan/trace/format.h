// The trace file formats, by name and by a file's extension.
#pragma once

#include <optional>
#include <string_view>

namespace tavikcan::trace {

enum class Format {
    kCandumpLog,  // can-utils' candump -l: "(1700000000.123456) can0 123#DEADBEEF"
    kVectorAsc,   // Vector ASC
    kPeakTrc,     // PEAK TRC, file version 2.1
};

// Every format, in the order the help names them.
inline constexpr Format kFormats[] = {Format::kCandumpLog, Format::kVectorAsc, Format::kPeakTrc};

// "log", "asc", "trc": how an option names the format.
const char* FormatName(Format format);
// "candump log", "Vector ASC", "PEAK TRC 2.1": how a message names it.
const char* FormatTitle(Format format);
// The format an option names: "log" or "candump", "asc", "trc" (any case); none else.
std::optional<Format> ParseFormatName(std::string_view name);
// The format of a file name by its extension: .log, .asc, .trc (any case); none else.
std::optional<Format> FormatOfPath(std::string_view path);

}  // namespace tavikcan::trace
