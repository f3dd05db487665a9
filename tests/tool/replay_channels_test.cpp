// Which interfaces of a trace `tavikcan replay` plays onto the bridge's one bus.
#include <gtest/gtest.h>

#include "errors.h"
#include "replay_channels.h"

namespace tavikcan::tool {
namespace {

// A mapping is split at its `=`: the left name becomes `bus`, the right one `source`. The bad
// strings are a missing `=`, an empty name on either side, a second `=` and a blank inside a name.
TEST(ReplayChannels, MappingsAsCanplayerWritesThem) {
    const ChannelMapping mapping = ParseChannelMapping("can0=vcan1");
    EXPECT_EQ(mapping.bus, "can0");
    EXPECT_EQ(mapping.source, "vcan1");
    for (const char* bad : {"can0", "=can1", "can0=", "can0=can1=can2", "can 0=can1"}) {
        EXPECT_THROW(ParseChannelMapping(bad), UsageError) << bad;
    }
}

TEST(ReplayChannels, WhatGoesOntoTheBus) {
    using Set = std::set<std::string>;
    // can1 stands first so that the row which picks can0 cannot pass by merely taking the trace's
    // first interface. The refusal for can7 lists the names in this same order.
    const std::vector<std::string> two = {"can1", "can0"};
    struct Case {
        std::vector<std::string> inTrace;
        std::vector<ChannelMapping> mappings;
        std::optional<std::string> bus;
        Set chosen;  // empty: refused
        std::string refusal = "";
    };
    const Case cases[] = {
        {{"can3"}, {}, "can0", {"can3"}},  // one interface: onto the bus, whatever its name
        {{"1"}, {}, std::nullopt, {"1"}},
        {{}, {}, "can0", {}},
        {two, {}, "can0", {"can0"}},  // several: the one named like the bus
        {two, {}, "can9", {}, "say which to play onto the bus can9 with mappings like can9=can1"},
        {two, {}, std::nullopt, {}, "mappings like can0=can1"},
        {two, {{"can0", "can1"}}, "can0", {"can1"}},
        {two, {{"can0", "can1"}, {"can0", "can0"}}, "can0", {"can0", "can1"}},
        {two, {{"any", "can1"}}, std::nullopt, {"can1"}},  // a bus the bridge does not tell
        {two,
         {{"can1", "can1"}},
         "can0",
         {},
         "the bridge has one bus, can0 (map onto it: can0=can1)"},
        {two, {{"can0", "can1"}, {"can0", "can1"}}, "can0", {}, "can1 is mapped twice"},
        {two,
         {{"can0", "can7"}},
         "can0",
         {},
         "the trace has no frames of can7 (it holds can1, can0)"},
    };
    for (const Case& c : cases) {
        std::string context;
        for (const auto& m : c.mappings) {
            context += m.bus + "=" + m.source + " ";
        }
        // The refusal text decides how a row is checked, not an empty `chosen`: the row with an
        // empty trace has no refusal and expects an empty set back.
        if (c.refusal.empty()) {
            EXPECT_EQ(ChooseChannels(c.inTrace, c.mappings, c.bus), c.chosen) << context;
            continue;
        }
        try {
            // The line after this call is reached only when nothing was thrown, which is itself a
            // failure. An exception of another type is not caught here and fails the test.
            ChooseChannels(c.inTrace, c.mappings, c.bus);
            ADD_FAILURE() << context << "was not refused";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tavikcan::tool
