/*
 * Translates the trace formats to short names and titles, and names or file extensions back to
 * formats. FormatOfPath cuts out the extension and leaves the match to ParseFormatName, so both
 * ignore case and both give no value for something unknown.
 */
#include "tavikcan/trace/format.h"

#include "text.h"

namespace tavikcan::trace {

const char* FormatName(Format format) {
    switch (format) {
        case Format::kCandumpLog:
            return "log";
        case Format::kVectorAsc:
            return "asc";
        case Format::kPeakTrc:
            return "trc";
    }
    // Reached only by a value that no case names; with no default label, compilers can warn about
    // an enumerator left out.
    return "?";
}

const char* FormatTitle(Format format) {
    switch (format) {
        case Format::kCandumpLog:
            return "candump log";
        case Format::kVectorAsc:
            return "Vector ASC";
        case Format::kPeakTrc:
            return "PEAK TRC 2.1";
    }
    return "?";
}

std::optional<Format> ParseFormatName(std::string_view name) {
    if (detail::EqualsIgnoringCase(name, "log") || detail::EqualsIgnoringCase(name, "candump")) {
        return Format::kCandumpLog;
    }
    if (detail::EqualsIgnoringCase(name, "asc")) {
        return Format::kVectorAsc;
    }
    if (detail::EqualsIgnoringCase(name, "trc")) {
        return Format::kPeakTrc;
    }
    return std::nullopt;
}

std::optional<Format> FormatOfPath(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    // A slash after the last dot puts that dot in a directory's name: "run.1/trace" has no
    // extension.
    if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view extension = path.substr(dot + 1);
    if (detail::EqualsIgnoringCase(extension, "candump")) {
        return std::nullopt;  // only the three extensions name a format
    }
    return ParseFormatName(extension);
}

}  // namespace tavikcan::trace
