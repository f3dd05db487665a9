// `tavikcan nodes`: --probe finds the nodes that keep quiet, for ids, ranges, lists and
// all, like python-canopen's network scanner; an identity that is partly unreadable
// still shows what was read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "tool_fixture.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace tavikcan::tool::test {
namespace {

using nlohmann::json;

// Node 9 from the sample test_device.eds: a name, an identity without revision and
// serial (0x1018 has sub 1 and 2 only), and here no heartbeat, so that only a probe
// finds it.
class ToolNodesTest : public ToolTest {
  protected:
    void SetUp() override {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
#endif
        ToolTest::SetUp();
        if (IsSkipped())
            return;
        simulator->AddEdsNode(9, std::string(TAVIKCAN_SIM_EDS_DIR) + "/test_device.eds")
            .WriteUnsigned(0x1017, 0, 0);
    }

    // `nodes ARGS --json` against the simulator with the tool's own probe time-out (no
    // --timeout); the ids listed, parsed strictly.
    std::set<int> Ids(const std::vector<std::string>& args, int exitCode, ToolRun* out = nullptr) {
        std::vector<std::string> line{"nodes"};
        line.insert(line.end(), args.begin(), args.end());
        line.insert(line.end(), {"--json", "--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator->Port())});
        const ToolRun run = RunTool(line);
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        std::set<int> ids;
        try {
            const json document = json::parse(run.out);
            for (const auto& node : document.at("nodes"))
                ids.insert(node.at("id").get<int>());
        } catch (const json::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << run.out;
        }
        if (out != nullptr)
            *out = run;
        return ids;
    }
};

TEST_F(ToolNodesTest, ProbeFindsQuietNodesByIdRangeListOrAll) {
    struct Case {
        std::vector<std::string> args;
        std::set<int> ids;
        int exitCode;
        bool warns = false;  // "node 42 did not answer"
    };
    const Case cases[] = {
        {{"--wait", "600"}, {5, 6}, 0},  // watching: node 9 keeps quiet
        {{"--probe", "all"}, {5, 6, 9}, 0},
        {{"--probe", "5,6,10-20"}, {5, 6}, 0},
        {{"--probe", "1-8", "--probe", "9"}, {5, 6, 9}, 0},
        {{"--probe", "10-20"}, {}, 5},                      // a range that finds nobody
        {{"--probe", "9", "--probe", "42"}, {9}, 5, true},  // an id on its own that is not there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolRun run;
        EXPECT_EQ(Ids(c.args, c.exitCode, &run), c.ids) << run.out;
        EXPECT_EQ(Contains(run.err, "tavikcan: warning: node 42 did not answer\n"), c.warns)
            << run.err;
    }
    const ToolRun none = Run({"nodes", "--probe", "10-20"});
    EXPECT_EQ(none.exitCode, 5);
    EXPECT_EQ(none.out, "no node answered\n");
}

TEST_F(ToolNodesTest, BadProbeListsAreRefused) {
    struct Case {
        const char* probe;
        const char* message;
    };
    const Case cases[] = {
        {"20-10", "node id range '20-10' runs backwards (write 10-20)"},
        {"5,,6", "empty item in the node id list '5,,6'"},
        {"0-5", "node id '0' is out of range (at least 1)"},
        {"5-128", "node id '128' is out of range (at most 127)"},
        {"5-x", "node id 'x'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Run({"nodes", "--probe", c.probe});
        EXPECT_EQ(run.exitCode, 2) << c.probe;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

// What can be read is shown; the rest is "-" (null in JSON) with the reason.
TEST_F(ToolNodesTest, PartlyUnreadableIdentityShowsTheFieldsRead) {
    const ToolRun text = Run({"nodes", "--probe", "9"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out,
                         "node 9: pre-operational, \"Test Thermometer TT-1\", vendor 0x00000A5C, "
                         "product 0x00001267, revision -, serial -, device type 0x00020194 "
                         "(revision, serial: abort 0x06090011 (subindex does not exist))\n"))
        << text.out;

    ToolRun run;
    EXPECT_EQ(Ids({"--probe", "9"}, 0, &run), std::set<int>{9});
    const json node = json::parse(run.out)["nodes"][0];
    EXPECT_EQ(node["name"], "Test Thermometer TT-1");
    EXPECT_EQ(node["vendorId"], 0xA5C);
    EXPECT_EQ(node["productCode"], 4711);
    EXPECT_TRUE(node["revision"].is_null()) << run.out;
    EXPECT_TRUE(node["serial"].is_null()) << run.out;
    EXPECT_EQ(node["unread"]["serial"], "abort 0x06090011 (subindex does not exist)") << run.out;
    EXPECT_FALSE(node["unread"].contains("vendorId")) << run.out;
}

// A stopped node answers no SDO but node guarding: it is found, its identity not asked.
TEST_F(ToolNodesTest, ProbeFindsAStoppedNode) {
    simulator->GetNode(6).SetState(sim::NmtState::kStopped);
    const ToolRun run = Run({"nodes", "--probe", "6"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out,
                         "node 6: stopped, name -, vendor -, product -, revision -, serial -, "
                         "device type - (name, device type, vendor, product, revision, serial: "
                         "the node is stopped and answers no SDO)\n"))
        << run.out;
}

}  // namespace
}  // namespace tavikcan::tool::test
