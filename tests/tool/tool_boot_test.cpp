// `tavikcan boot` against the simulator: a network file of two EDS nodes boots and ends
// with the table, a mandatory slave that is absent fails the boot with its letter and
// words, --json gives the steps and the report, --dry-run changes nothing, and --watch
// reports a lost heartbeat and ends cleanly on Ctrl-C.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

// The tool reads network files where the tree has the reader (tests/tool/CMakeLists.txt) (the
// tool's command says so otherwise); these tests need it.
#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace tavikcan::tool::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ToolBootTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (std::uint8_t node : {7, 8}) {
            simulator->AddEdsNode(node, std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
        }
        folder = std::filesystem::temp_directory_path() /
                 ("tool_boot_test_" + std::to_string(simulator->Port()));
        std::filesystem::create_directories(folder);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        ToolTest::TearDown();
    }

    // The network of nodes 7 and 8, and `more` slaves after them.
    std::string WriteNetwork(const std::string& more = {}) {
        std::ostringstream text;
        // An absolute path with its drive on Windows: a rooted path without one would be
        // taken on the drive of the network file's folder.
        text << "options:\n  dcf_path: " << std::filesystem::absolute(TAVIKCAN_SIM_EDS_DIR).string()
             << "\n"
             << "master:\n  node_id: 1\n  sdo_timeout: 300\n  sdo_retries: 0\n"
             << "  boot_up_timeout: 2000\n";
        for (int node : {7, 8}) {
            text << "io" << node << ":\n  dcf: io_device_401.eds\n  node_id: " << node
                 << "\n  mandatory: true\n  heartbeat_producer: 200\n";
        }
        text << more;
        const std::filesystem::path path = folder / "network.yml";
        std::ofstream(path) << text.str();
        return path.string();
    }

    std::filesystem::path folder;
};

TEST_F(ToolBootTest, BootsTheNetworkAndEndsWithTheTable) {
    const ToolRun run = Run({"boot", WriteNetwork()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "NODE")) << run.out;
    EXPECT_TRUE(Contains(run.out, "node 7 io7: booted")) << run.out;
    EXPECT_TRUE(Contains(run.out, "node 8 io8: identity check"))
        << "one line per step: " << run.out;
    EXPECT_TRUE(Contains(run.out, "boot succeeded")) << run.out;
    for (std::uint8_t node : {7, 8}) {
        EXPECT_EQ(simulator->GetNode(node).State(), sim::NmtState::kOperational);
    }
}

TEST_F(ToolBootTest, AbsentMandatorySlaveFailsTheBootWithItsLetterAndWords) {
    const ToolRun run =
        Run({"boot",
             WriteNetwork("absent:\n  dcf: io_device_401.eds\n  node_id: 9\n  mandatory: true\n")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "B no answer to the read of the device type (0x1000)"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "the node is absent")) << "the usual cause: " << run.out;
    EXPECT_TRUE(Contains(run.out, "boot failed")) << run.out;
    for (std::uint8_t node : {7, 8}) {
        EXPECT_EQ(simulator->GetNode(node).State(), sim::NmtState::kOperational);
    }
}

TEST_F(ToolBootTest, JsonGivesEachStepAndTheReport) {
    const ToolRun run = Run({"boot", WriteNetwork(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<json> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    ASSERT_FALSE(lines.empty());
    const json& report = lines.back();
    EXPECT_EQ(report["type"], "report");
    EXPECT_EQ(report["succeeded"], true);
    // The file's two slaves, then the fixture's other nodes, heard but not listed (A).
    ASSERT_GT(report["slaves"].size(), 2u);
    for (std::size_t i = 0; i < report["slaves"].size(); ++i) {
        const json& slave = report["slaves"][i];
        if (i < 2) {
            EXPECT_EQ(slave["result"], "booted");
            EXPECT_TRUE(slave["letter"].is_null());
            EXPECT_EQ(slave["started"], true);
        } else {
            EXPECT_EQ(slave["result"], "not listed") << slave;
            EXPECT_EQ(slave["letter"], "A") << slave;
            EXPECT_NE(slave["node"], 7);
            EXPECT_NE(slave["node"], 8);
        }
    }
    int doneSteps = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["type"], "step");
        doneSteps += lines[i]["step"] == "done" ? 1 : 0;
    }
    EXPECT_EQ(doneSteps, 2);
}

TEST_F(ToolBootTest, DryRunStartsAndWritesNothing) {
    const std::uint64_t heartbeat = simulator->GetNode(7).ReadUnsigned(0x1017, 0);
    const ToolRun run = Run({"boot", WriteNetwork(), "--dry-run"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "checked")) << run.out;
    EXPECT_EQ(simulator->GetNode(7).ReadUnsigned(0x1017, 0), heartbeat);
    for (std::uint8_t node : {7, 8}) {
        EXPECT_EQ(simulator->GetNode(node).State(), sim::NmtState::kPreOperational);
    }
}

TEST_F(ToolBootTest, WatchReportsALostHeartbeatAndEndsOnInterrupt) {
    auto tool = Start({"boot", WriteNetwork(), "--watch"});
    ASSERT_TRUE(tool->Started());
    ASSERT_TRUE(tool->WaitForOutput("watching heartbeats", 30s, true))
        << tool->Out() << tool->Err();
    simulator->GetNode(8).SetMuted(true);
    EXPECT_TRUE(tool->WaitForOutput("node 8 io8: heartbeat lost", 30s)) << tool->Out();
    tool->Interrupt();
    const ToolRun run = tool->Finish();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "watch ended")) << run.err;
}

TEST_F(ToolBootTest, WatchIsRefusedWithADryRun) {
    const ToolRun run = Run({"boot", "network.yml", "--dry-run", "--watch"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, "--watch needs a boot")) << run.err;
}

}  // namespace
}  // namespace tavikcan::tool::test
