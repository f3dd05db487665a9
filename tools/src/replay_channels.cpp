/*
 * Decides which channels of a trace are played and sorts its frames accordingly. PlanReplay
 * collects the distinct channels, has ChooseChannels pick among them from the mappings and the bus
 * name, then walks the frames again to keep, skip or count each one. Choices that cannot be met
 * end in a UsageError before a plan exists.
 */
#include "replay_channels.h"

#include <algorithm>

#include "errors.h"

namespace tavikcan::tool {

namespace {

std::string List(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

bool ValidName(const std::string& name) {
    // The text is split at its first '=', so a second one lands in the source and is refused here:
    // "can0=can1=can2" yields the source "can1=can2".
    return !name.empty() && name.find_first_of(" \t=") == std::string::npos;
}

}  // namespace

ChannelMapping ParseChannelMapping(const std::string& text) {
    const std::size_t equals = text.find('=');
    ChannelMapping mapping;
    // Without '=' both names stay empty, and the check below refuses them.
    if (equals != std::string::npos) {
        mapping.bus = text.substr(0, equals);
        mapping.source = text.substr(equals + 1);
    }
    if (!ValidName(mapping.bus) || !ValidName(mapping.source)) {
        throw UsageError("bad interface mapping '" + text +
                         "' (BUS=IF: the frames of IF in the file go onto the bus BUS, as "
                         "canplayer's can0=can1)");
    }
    return mapping;
}

std::set<std::string> ChooseChannels(const std::vector<std::string>& inTrace,
                                     const std::vector<ChannelMapping>& mappings,
                                     const std::optional<std::string>& bus) {
    if (mappings.empty()) {
        // A single channel plays even if its name differs from the bus, and an empty trace gives
        // an empty set, not an error.
        if (inTrace.size() <= 1) {
            return std::set<std::string>(inTrace.begin(), inTrace.end());
        }
        // With no bus name nothing can match, so a trace of several channels then needs mappings.
        for (const std::string& channel : inTrace) {
            if (bus && channel == *bus) {
                return {channel};
            }
        }
        throw UsageError("the trace holds frames of " + List(inTrace) +
                         ": say which to play onto the bus" + (bus ? " " + *bus : std::string()) +
                         " with mappings like " + bus.value_or("can0") + "=" + inTrace.front());
    }
    std::set<std::string> chosen;
    for (const ChannelMapping& mapping : mappings) {
        // When the bridge's bus is unknown, the mapping's bus goes unchecked; the result holds
        // sources only.
        if (bus && mapping.bus != *bus) {
            throw UsageError("mapping " + mapping.bus + "=" + mapping.source +
                             ": the bridge has one bus, " + *bus + " (map onto it: " + *bus + "=" +
                             mapping.source + ")");
        }
        // insert reports false for a source already in the set, which is how a repeated mapping
        // shows.
        if (!chosen.insert(mapping.source).second) {
            throw UsageError(mapping.source + " is mapped twice");
        }
        bool known = false;
        for (const std::string& channel : inTrace) {
            known = known || channel == mapping.source;
        }
        if (!known) {
            throw UsageError(
                "mapping " + mapping.bus + "=" + mapping.source + ": the trace has no frames of " +
                mapping.source +
                (inTrace.empty() ? std::string() : " (it holds " + List(inTrace) + ")"));
        }
    }
    return chosen;
}

ReplayPlan PlanReplay(const trace::Trace& trace, const std::vector<ChannelMapping>& mappings,
                      const std::optional<std::string>& bus) {
    // Order of first appearance matters: the error text lists the channels this way and uses the
    // first in its example mapping.
    std::vector<std::string> inTrace;
    for (const trace::Frame& frame : trace.frames) {
        if (std::find(inTrace.begin(), inTrace.end(), frame.channel) == inTrace.end()) {
            inTrace.push_back(frame.channel);
        }
    }
    ReplayPlan plan;
    plan.channels = ChooseChannels(inTrace, mappings, bus);
    for (const trace::Frame& frame : trace.frames) {
        // The channel is tested before the error flag, so error frames of channels left out count
        // as skipped and not in errorFrames.
        if (plan.channels.count(frame.channel) == 0) {
            ++plan.skipped[frame.channel];
        } else if (frame.error) {
            ++plan.errorFrames;
        } else {
            // Points into trace.frames, so that vector must not be resized or reordered while the
            // plan is in use. File order is kept.
            plan.frames.push_back(&frame);
        }
    }
    return plan;
}

}  // namespace tavikcan::tool
