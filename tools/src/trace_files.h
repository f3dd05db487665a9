// The trace files of `tavikcan convert` and `tavikcan replay`: which format a file is in,
// and its lines as a stream ("-" for standard input).
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/trace/format.h"
#include "tavikcan/trace/reader.h"

namespace tavikcan::tool {

// The format `option` names (--from, --to: log, asc, trc), else the one of the path's
// extension (.log, .asc, .trc). UsageError naming `option` when neither tells (standard
// input or output, "-", has no extension) or the option names none.
trace::Format TraceFormatOf(const std::string& path, const std::optional<std::string>& format,
                            const char* option);

// "log", "asc", "trc": the words the format options take (trace::kFormats).
std::vector<std::string> TraceFormatNames();

// The UTF-8 `path` opened for reading in binary mode, or standard input for "-".
// ToolError (exit 1) naming the path and the system's reason when it cannot be read or
// is a folder.
std::unique_ptr<std::istream> OpenTraceInput(const std::string& path);

// A whole trace file. ToolError (exit 1) "'PATH': line N: REASON" for a line the reader
// cannot read, as for a file that cannot be opened.
trace::Trace ReadTraceFile(const std::string& path, trace::Format format);

// "'in.log'", or "standard input" for "-": how messages name a path.
std::string TracePathName(const std::string& path);

}  // namespace tavikcan::tool
