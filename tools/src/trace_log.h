// The log file of `monitor --log FILE`: every frame as it comes, in the format of FILE's
// extension: Vector ASC for .asc, PEAK TRC 2.1 for .trc, and candump's log format for any
// other name (.log, as before), byte for byte what candump -l writes, so that canplayer
// and log2asc read it. The trace formats are those of `tavikcan convert` (common/trace).
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "candump_format.h"
#include "tavikcan/trace/format.h"
#include "tavikcan/trace/writer.h"

namespace tavikcan::tool {

class TraceLog {
  public:
    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Creates (or replaces) the file. ToolError (exit 1) naming it and the system's reason
    // when it cannot be opened.
    void Open(const std::string& path);
    bool IsOpen() const { return file_.is_open(); }
    trace::Format Format() const { return format_; }

    // One frame, `micros` since the epoch on `bus`; `sent`: the host's own (Tx in ASC and
    // TRC; candump's format has no direction). An error frame comes as candump has it: the
    // CAN_ERR_FLAG bit (0x20000000) in the identifier, its class below.
    void Write(std::int64_t micros, const std::string& bus, const CanFrameView& frame,
               bool sent = false);
    // "" or why the file cannot be written (a frame the format cannot hold included).
    std::string Flush();
    // Ends the file (the formats with a closing line get it). "" or why it failed.
    std::string Close();

  private:
    std::string Failure(const std::string& reason = "") const;

    std::string path_;
    trace::Format format_ = trace::Format::kCandumpLog;
    std::ofstream file_;
    std::unique_ptr<trace::Writer> writer_;  // ASC and TRC
    std::string problem_;                    // the first frame a writer refused
};

}  // namespace tavikcan::tool
