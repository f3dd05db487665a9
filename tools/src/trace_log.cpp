/*
 * Writes each frame to the log file in one of two ways: as a candump line straight to file_, or as
 * a trace record through writer_, which Open makes for the other formats only. Write returns no
 * result: a refused frame is kept in problem_, stream errors stay in file_, and Flush or Close
 * gives either back as text. While the file is not open, these three do nothing.
 */
#include "trace_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "errors.h"
#include "tavikcan/cli/system_text.h"

namespace tavikcan::tool {

namespace {

// SocketCAN's CAN_ERR_FLAG: candump's way of writing an error frame's class as its id.
constexpr std::uint32_t kErrorFlag = 0x20000000u;

}  // namespace

TraceLog::TraceLog() = default;
// writer_ is declared after file_ and so is destroyed before the stream it was given. Finish is
// called in Close, not here.
TraceLog::~TraceLog() = default;

void TraceLog::Open(const std::string& path) {
    path_ = path;
    format_ = trace::FormatOfPath(path).value_or(trace::Format::kCandumpLog);
    // Binary: the lines end as the format writes them on every platform ("\n" for
    // candump, as canplayer expects).
    errno = 0;
    file_.open(cli::PathFromUtf8(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file_.is_open()) {
        const int reason = errno;
        throw ToolError(kExitFailure, "cannot open the log file '" + path + "'" +
                                          (reason != 0 ? ": " + std::string(std::strerror(reason))
                                                       : std::string()));
    }
    if (format_ != trace::Format::kCandumpLog) {
        trace::WriterOptions options;
        options.absolute = true;
        writer_ = trace::MakeWriter(format_, file_, options);
    }
}

void TraceLog::Write(std::int64_t micros, const std::string& bus, const CanFrameView& frame,
                     bool sent) {
    if (!file_.is_open()) {
        return;
    }
    if (!writer_) {
        file_ << CandumpLogLine(micros, bus, frame) << '\n';
        return;
    }
    trace::Frame record;
    record.timeMicros = micros;
    record.channel = bus;
    // Id 0x20000004 with extended set gives an error record with id 4 and extended false; without
    // extended, the bit stays in the id.
    record.error = frame.extended && (frame.id & kErrorFlag) != 0;
    record.id = record.error ? frame.id & ~kErrorFlag : frame.id;
    record.extended = frame.extended && !record.error;
    record.remote = frame.remote;
    // At most 8 bytes are taken. A remote frame keeps this length, but its data is cleared below.
    record.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(frame.data.size(), 8));
    std::copy_n(frame.data.begin(), record.dlc, record.data.begin());
    if (record.remote) {
        record.data = {};
    }
    record.direction = sent ? trace::Direction::kTx : trace::Direction::kRx;
    try {
        writer_->Write(record);
    } catch (const std::invalid_argument& e) {
        // Later refusals do not replace the first, and the frames after it are still tried.
        if (problem_.empty()) {
            problem_ = e.what();
        }
    }
}

std::string TraceLog::Flush() {
    if (!file_.is_open()) {
        return "";
    }
    if (!problem_.empty()) {
        return Failure(problem_);
    }
    return file_.flush() ? "" : Failure();
}

std::string TraceLog::Close() {
    if (!file_.is_open()) {
        return "";
    }
    if (writer_) {
        // The writer may still add its closing line to the stream, so it finishes before the file
        // is closed.
        writer_->Finish();
        writer_.reset();
    }
    file_.close();
    if (!problem_.empty()) {
        return Failure(problem_);
    }
    // The stream's failure state sticks, so this also catches a write that failed earlier, for
    // example on a full disk.
    return file_.fail() ? Failure() : "";
}

std::string TraceLog::Failure(const std::string& reason) const {
    return "cannot write the log file '" + path_ + "'" + (reason.empty() ? "" : ": " + reason);
}

}  // namespace tavikcan::tool
