/*
 * Decides which trace format a path is in, opens the path as a binary stream and reads it whole.
 * The format TraceFormatOf gives is what ReadTraceFile takes; that one opens the path through
 * OpenTraceInput and turns parse and stream exceptions into ToolError. The path kStandardStream is
 * handled apart from the file system throughout, and its format has to be given.
 */
#include "trace_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "errors.h"
#include "tavikcan/cli/system_text.h"
#include "value_files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tavikcan::tool {

namespace {

// Standard input as a stream that does not own it.
struct StandardInput : std::istream {
    // The stream only borrows std::cin's buffer: an istream's destructor does not delete it, so
    // the caller can drop the unique_ptr like that of a file.
    StandardInput() : std::istream(std::cin.rdbuf()) {}
};

}  // namespace

std::string TracePathName(const std::string& path) {
    return path == kStandardStream ? std::string("standard input") : "'" + path + "'";
}

std::vector<std::string> TraceFormatNames() {
    std::vector<std::string> names;
    for (trace::Format format : trace::kFormats) {
        names.push_back(trace::FormatName(format));
    }
    return names;
}

trace::Format TraceFormatOf(const std::string& path, const std::optional<std::string>& format,
                            const char* option) {
    // A given format wins over the extension: "asc" with in.log gives ASC, and an unknown word
    // throws even if the extension would tell.
    if (format) {
        if (auto named = trace::ParseFormatName(*format)) {
            return *named;
        }
        throw UsageError(std::string(option) + ": unknown format '" + *format +
                         "' (log, asc or trc)");
    }
    if (path != kStandardStream) {
        if (auto byName = trace::FormatOfPath(path)) {
            return *byName;
        }
    }
    throw UsageError("cannot tell the format of " +
                     (path == kStandardStream ? std::string("'-'") : "'" + path + "'") +
                     " by its extension (.log, .asc, .trc): give " + option + " log|asc|trc");
}

std::unique_ptr<std::istream> OpenTraceInput(const std::string& path) {
    if (path == kStandardStream) {
#ifdef _WIN32
        // Text mode would stop at a Ctrl-Z byte.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return std::make_unique<StandardInput>();
    }
    const std::filesystem::path file = cli::PathFromUtf8(path);
    // With an error code the check does not throw: a path that cannot be examined counts as no
    // folder, and the open below reports it.
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
        throw ToolError(kExitFailure, "cannot read '" + path + "': it is a folder");
    }
    // Cleared so that a reason left by an earlier call is not reported; if the open leaves 0, the
    // message ends after the path.
    errno = 0;
    auto in = std::make_unique<std::ifstream>(file, std::ios::in | std::ios::binary);
    if (!in->is_open()) {
        const int reason = errno;
        throw ToolError(kExitFailure, "cannot read '" + path + "'" +
                                          (reason != 0 ? ": " + std::string(std::strerror(reason))
                                                       : std::string()));
    }
    return in;
}

trace::Trace ReadTraceFile(const std::string& path, trace::Format format) {
    auto in = OpenTraceInput(path);
    try {
        return trace::ReadAll(format, *in);
    } catch (const trace::ParseError& e) {
        throw ToolError(kExitFailure,
                        TracePathName(path) + " (" + trace::FormatTitle(format) + "): " + e.what());
    } catch (const std::ios_base::failure&) {
        throw ToolError(kExitFailure, "cannot read " + TracePathName(path));
    }
}

}  // namespace tavikcan::tool
