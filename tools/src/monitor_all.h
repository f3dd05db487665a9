// `tavikcan monitor --all`: every frame of the bus from the open driver's capture export,
// decoded as CANopen, as candump shows and logs frames; filters, statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_options.h"
#include "master_names.h"
#include "tavikcan/master/bus_filter.h"
#include "tavikcan/tavikcan.h"
#include "time_stamps.h"

namespace tavikcan::tool {

struct MonitorAllOptions {
    FrameSelection selection;
    std::vector<std::pair<std::uint8_t, std::string>> eds;  // --eds NODE=FILE
    bool readMapping = false;
    bool raw = false;
    bool stats = false;
    bool busLoad = false;
    std::optional<std::string> logPath;
    TimeStampMode timeMode = TimeStampMode::kNone;
    std::optional<std::chrono::milliseconds> duration;
    std::uint32_t captureBuffer = 0;  // records; 0: the driver's default
};

// Runs until interrupted, --duration or the bridge's end; the exit code (ToolError for
// what ends it badly).
int RunMonitorAll(const CommonOptions& common, const MonitorAllOptions& options);

// Why the bridge is gone, or "" while it is there. The node table costs no traffic
// and fails once the driver has seen the connection break; a bridge that stays
// silent with the connection open shows when a maintenance command gets no answer
// within the TCP time-out (the driver then drops the connection). A stock daemon has
// no such command: then only the first check remains (`askBridge` turns false).
std::string BridgeLoss(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                       bool& askBridge, const CommonOptions& common);

}  // namespace tavikcan::tool
