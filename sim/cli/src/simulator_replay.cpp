#include "tavikcan/sim_cli/simulator_replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/exit_codes.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/trace/reader.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tavikcan::cli {

namespace {

trace::Trace Read(const std::string& path, trace::Format format) {
    const std::string name = path == "-" ? "standard input" : "'" + path + "'";
    try {
        if (path == "-") {
#ifdef _WIN32
            _setmode(_fileno(stdin), _O_BINARY);
#endif
            return trace::ReadAll(format, std::cin);
        }
        std::error_code ignored;
        if (std::filesystem::is_directory(PathFromUtf8(path), ignored)) {
            throw CommandError(kExitUsage, "cannot read the trace " + name + ": it is a folder");
        }
        errno = 0;
        std::ifstream in(PathFromUtf8(path), std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            const int reason = errno;
            throw CommandError(
                kExitUsage,
                "cannot read the trace " + name +
                    (reason != 0 ? ": " + std::string(std::strerror(reason)) : std::string()));
        }
        return trace::ReadAll(format, in);
    } catch (const trace::ParseError& e) {
        throw CommandError(kExitUsage, "cannot replay " + name + " (" + trace::FormatTitle(format) +
                                           "): " + e.what());
    } catch (const std::ios_base::failure&) {
        throw CommandError(kExitUsage, "cannot read the trace " + name);
    }
}

}  // namespace

SimulatorReplay ReadSimulatorReplay(const std::string& path,
                                    const std::optional<std::string>& format) {
    std::optional<trace::Format> chosen =
        format ? trace::ParseFormatName(*format) : trace::FormatOfPath(path);
    if (!chosen || (!format && path == "-")) {
        throw UsageError("cannot tell the format of the trace '" + path +
                         "' by its extension (.log, .asc, .trc): give --replay-format log|asc|trc");
    }
    const trace::Trace trace = Read(path, *chosen);
    SimulatorReplay replay;
    replay.frames.reserve(trace.frames.size());
    const std::int64_t first = trace.frames.empty() ? 0 : trace.frames.front().timeMicros;
    std::int64_t last = first;
    for (const trace::Frame& frame : trace.frames) {
        if (std::find(replay.channels.begin(), replay.channels.end(), frame.channel) ==
            replay.channels.end()) {
            replay.channels.push_back(frame.channel);
        }
        sim::ReplayFrame played;
        // A time out of order counts as the one before (the player keeps them so).
        last = std::max(last, frame.timeMicros);
        played.time = std::chrono::microseconds(last - first);
        played.frame.id = frame.id;
        played.frame.extended = frame.extended;
        played.frame.remote = frame.remote;
        played.frame.dlc = frame.dlc;
        played.frame.data = frame.data;
        played.error_frame = frame.error;
        replay.frames.push_back(played);
    }
    replay.length =
        replay.frames.empty() ? std::chrono::microseconds(0) : replay.frames.back().time;
    return replay;
}

}  // namespace tavikcan::cli
