// Which interfaces of a trace `tavikcan replay` plays onto the bridge's one bus, from
// canplayer-style mappings BUS=IF ("can0=can1": the frames of can1 in the file go onto
// the bus can0), and so which of its frames go out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavikcan/trace/reader.h"

namespace tavikcan::tool {

struct ChannelMapping {
    std::string bus;     // the bridge's bus
    std::string source;  // the interface or channel in the file
};

// "can0=can1"; UsageError for another text.
ChannelMapping ParseChannelMapping(const std::string& text);

// The channels of the trace to play, of `inTrace` (the trace's channels, each once, in
// the order they first come), onto the bus `bus` (none: the bridge does not tell):
// - no mappings: a trace of one channel plays it; of several, the one named like the
//   bus; UsageError when none is;
// - mappings: the channels they name. UsageError when a mapping's bus is not the
//   bridge's (it has one), a channel is named twice, or a channel named is not in the
//   trace.
std::set<std::string> ChooseChannels(const std::vector<std::string>& inTrace,
                                     const std::vector<ChannelMapping>& mappings,
                                     const std::optional<std::string>& bus);

// The frames of a trace that go onto the bus, and what is left out.
struct ReplayPlan {
    std::set<std::string> channels;                // chosen (ChooseChannels)
    std::vector<const trace::Frame*> frames;       // into the trace, which outlives the plan
    std::map<std::string, std::uint64_t> skipped;  // frames of the others, by channel
    std::uint64_t errorFrames = 0;                 // of the chosen channels: the library sends none
};
// UsageError as ChooseChannels.
ReplayPlan PlanReplay(const trace::Trace& trace, const std::vector<ChannelMapping>& mappings,
                      const std::optional<std::string>& bus);

}  // namespace tavikcan::tool
