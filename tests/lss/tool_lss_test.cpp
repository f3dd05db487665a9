// `tavikcan lss` against the simulator's LSS slaves, on an untimed and a 125 kbit/s bus:
// assign-all (the nodes boot with their ids and answer SDO), store and a restarted
// simulator, a bit-rate switch, inquire, identify, scans, and the failures in words.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tavikcan/sim/lss.h"
#include "tavikcan/sim/simulator.h"
#include "tool/test_folder.h"
#include "tool/tool_process.h"

namespace tavikcan::tool::test {
namespace {

using Json = nlohmann::json;

// Steps wait this long: the default (25 ms on an untimed bus) is plenty for the
// simulator, but not for a loaded machine running sanitizer builds side by side.
const std::string kStepTimeout = "100";

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::uint32_t UnconfiguredSerial(int n) {
    return sim::kUnconfiguredSerialBase + static_cast<std::uint32_t>(n);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The bus's bit rate is the parameter: 0 (untimed) or 125000.
class LssToolTest : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    void SetUp() override {
        if (!CanRunTool()) {
            GTEST_SKIP() << "the tool runner cannot start programs here";
        }
        folder = MakeTestFolder("lss_");
    }
    void TearDown() override {
        if (simulator) {
            simulator->Stop();
        }
        RemoveTestFolder(folder);
    }

    // A new simulator (the old one stopped first) with the configured built-in nodes
    // `configured` and `unconfigured` unconfigured ones (serials base + 1, + 2, ...).
    void StartSimulator(std::vector<std::uint8_t> configured, int unconfigured,
                        bool withStore = false) {
        if (simulator) {
            simulator->Stop();
        }
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        options.bit_rate = GetParam();
        if (withStore) {
            options.lss_store = folder / "lss_store.txt";
        }
        simulator = std::make_unique<sim::Simulator>(options);
        for (const std::uint8_t id : configured) {
            simulator->AddDefaultNode(id);
        }
        for (int i = 0; i < unconfigured; ++i) {
            simulator->AddUnconfiguredNode();
        }
        simulator->Start();
    }

    // `tavikcan lss ARGS` against this simulator; scans with kStepTimeout: the default
    // (30 ms at 125 kbit/s) is sound on a real bus, but a loaded test machine (or Wine)
    // can hold back an answer longer, and a test must not depend on its scheduler.
    ToolRun Lss(std::vector<std::string> args) {
        const bool scans = args.front() == "scan" || args.front() == "assign-all";
        args.insert(args.begin(), "lss");
        if (scans) {
            args.insert(args.end(), {"--step-timeout", kStepTimeout});
        }
        args.insert(args.end(), {"--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator->Port()), "--timeout", "1000"});
        return RunTool(args);
    }

    ToolRun ReadSerial(std::uint8_t node) {
        return RunTool({"sdo", "read", std::to_string(node), "1018:04", "--json", "--bridge",
                        "127.0.0.1", "--port", std::to_string(simulator->Port()), "--timeout",
                        "1000"});
    }

    // Whether the node with `serial` has node id `id` within a generous deadline: the
    // tool's last frame (the switch to waiting) may still be on its way through the
    // bridge when the tool has ended.
    bool GetsId(std::uint32_t serial, std::uint8_t id) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (IdOf(serial) != id) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::uint8_t IdOf(std::uint32_t serial) const {
        const auto node = simulator->FindNodeByIdentity(
            {sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision, serial});
        return node ? node->Id() : 0;
    }

    std::filesystem::path folder;
    std::unique_ptr<sim::Simulator> simulator;
};

TEST_P(LssToolTest, AssignAllGivesFreeIdsAndTheNodesBootWithThem) {
    StartSimulator({5}, 3);
    const ToolRun run = Lss({"assign-all", "--start", "5", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const Json result = Json::parse(run.out);
    ASSERT_EQ(result["assigned"].size(), 3u) << run.out;
    // Node 5 answers the probe: the ids go on from 6, in the order of the serials.
    for (int i = 0; i < 3; ++i) {
        const Json& node = result["assigned"][static_cast<std::size_t>(i)];
        const auto id = static_cast<std::uint8_t>(6 + i);
        EXPECT_EQ(node["nodeId"], id);
        EXPECT_EQ(node["vendorId"], sim::kBuiltInVendorId);
        EXPECT_EQ(node["serial"], UnconfiguredSerial(i + 1));
        EXPECT_EQ(node["stored"], false);
        EXPECT_TRUE(GetsId(UnconfiguredSerial(i + 1), id));
        const ToolRun read = ReadSerial(id);
        ASSERT_EQ(read.exitCode, 0) << read.err;
        EXPECT_TRUE(Contains(read.out, std::to_string(UnconfiguredSerial(i + 1)))) << read.out;
    }
    // Nothing is left to assign.
    const ToolRun again = Lss({"assign-all", "--start", "5"});
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_TRUE(Contains(again.err, "no unconfigured LSS node answered")) << again.err;
}

TEST_P(LssToolTest, StoredIdsSurviveARestart) {
    StartSimulator({}, 2, true);
    const ToolRun run = Lss({"assign-all", "--start", "20", "--store"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_TRUE(Contains(run.out, "node 20: vendor " + Hex32(sim::kBuiltInVendorId))) << run.out;
    EXPECT_TRUE(Contains(run.out, "(stored)")) << run.out;
    // The same devices again, from the same store file: they start with their ids.
    StartSimulator({}, 2, true);
    EXPECT_TRUE(GetsId(UnconfiguredSerial(1), 20));
    EXPECT_TRUE(GetsId(UnconfiguredSerial(2), 21));
    const ToolRun read = ReadSerial(21);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    const ToolRun scan = Lss({"scan"});
    EXPECT_EQ(scan.exitCode, 5);
    EXPECT_TRUE(Contains(scan.err, "usually one it stored")) << scan.err;
}

TEST_P(LssToolTest, BitRateSwitchMovesTheBus) {
    StartSimulator({5}, 1);
    ASSERT_EQ(Lss({"switch", "global", "configuration"}).exitCode, 0);
    const ToolRun set = Lss({"set-bitrate", "250"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const ToolRun activate = Lss({"activate", "--delay", "200", "--json"});
    ASSERT_EQ(activate.exitCode, 0) << activate.err;
    ASSERT_EQ(Lss({"switch", "global", "waiting"}).exitCode, 0);
    if (GetParam() == 0) {
        EXPECT_EQ(simulator->BitRate(), 0u) << "an untimed bus stays untimed";
        EXPECT_TRUE(Json::parse(activate.out)["busBitRate"].is_null()) << activate.out;
    } else {
        EXPECT_EQ(simulator->BitRate(), 250000u);
        EXPECT_EQ(Json::parse(activate.out)["busBitRate"], 250000) << activate.out;
    }
    // Every node switched, so the bus still carries SDO, and LSS at the new rate.
    EXPECT_EQ(ReadSerial(5).exitCode, 0);
    const ToolRun assign = Lss({"assign-all", "--start", "9", "--no-probe"});
    EXPECT_EQ(assign.exitCode, 0) << assign.err;
    EXPECT_TRUE(GetsId(UnconfiguredSerial(1), 9));
}

TEST_P(LssToolTest, InquireIdentifyAndScans) {
    StartSimulator({5}, 2);
    const std::string serial1 = std::to_string(UnconfiguredSerial(1));
    ASSERT_EQ(Lss({"switch", "selective", std::to_string(sim::kBuiltInVendorId),
                   Hex32(sim::kBuiltInProductCode), Hex32(sim::kBuiltInRevision), serial1})
                  .exitCode,
              0);
    const ToolRun inquire = Lss({"inquire", "--json"});
    ASSERT_EQ(inquire.exitCode, 0) << inquire.err;
    const Json identity = Json::parse(inquire.out);
    EXPECT_EQ(identity["vendorId"], sim::kBuiltInVendorId);
    EXPECT_EQ(identity["productCode"], sim::kBuiltInProductCode);
    EXPECT_EQ(identity["revision"], sim::kBuiltInRevision);
    EXPECT_EQ(identity["serial"], UnconfiguredSerial(1));
    EXPECT_EQ(identity["nodeId"], 255);
    ASSERT_EQ(Lss({"switch", "global", "waiting"}).exitCode, 0);

    const std::vector<std::string> product = {"--vendor", Hex32(sim::kBuiltInVendorId), "--product",
                                              Hex32(sim::kBuiltInProductCode)};
    auto identify = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "identify");
        args.push_back("--json");
        const ToolRun run = Lss(args);
        return run.out.empty() ? -1 : Json::parse(run.out)["answers"].get<int>();
    };
    // Identical answers sent in the same instant arrive as one frame, on the simulator's
    // bus as on a real one: the count tells that some answered, and none outside.
    EXPECT_GE(identify(product), 1);
    std::vector<std::string> unconfiguredOnes = product;
    unconfiguredOnes.insert(
        unconfiguredOnes.end(),
        {"--serial", Hex32(UnconfiguredSerial(1)) + ".." + Hex32(UnconfiguredSerial(9))});
    EXPECT_GE(identify(unconfiguredOnes), 1);
    std::vector<std::string> none = product;
    none.insert(none.end(), {"--revision", "0x20000..0x30000"});
    EXPECT_EQ(identify(none), 0);
    EXPECT_GE(identify({"--non-configured"}), 1);

    // The fastscan, once in full and once for the known product.
    const std::vector<std::vector<std::string>> scans = {
        {"scan", "--json"}, {"scan", "--json", product[0], product[1], product[2], product[3]}};
    for (const auto& args : scans) {
        const ToolRun scan = Lss(args);
        ASSERT_EQ(scan.exitCode, 0) << scan.err;
        const Json nodes = Json::parse(scan.out)["nodes"];
        ASSERT_EQ(nodes.size(), 2u) << scan.out;
        EXPECT_EQ(nodes[0]["serial"], UnconfiguredSerial(1));
        EXPECT_EQ(nodes[1]["serial"], UnconfiguredSerial(2));
    }
    // The scan leaves them as they were.
    EXPECT_EQ(IdOf(UnconfiguredSerial(1)), 0xFF);
    EXPECT_GE(identify({"--non-configured"}), 1);

    std::vector<std::string> slow = {"scan", "--slow", "--json"};
    slow.insert(slow.end(), product.begin(), product.end());
    const ToolRun slowscan = Lss(slow);
    ASSERT_EQ(slowscan.exitCode, 0) << slowscan.err;
    EXPECT_EQ(Json::parse(slowscan.out)["nodes"].size(), 3u) << slowscan.out;
}

TEST_P(LssToolTest, FailuresInWords) {
    StartSimulator({5}, 2);
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> before;
        std::vector<std::string> args;
        int exitCode;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"refused table index",
         {{"switch", "global", "configuration"}},
         {"set-bitrate", "auto"},
         1,
         "table index 9 (automatic bit rate detection): bit rate not supported"},
        {"store without a store file", {}, {"store"}, 1, "storing not supported (error code 1)"},
        {"unknown identity",
         {{"switch", "global", "waiting"}},
         {"switch", "selective", "1", "2", "3", "4"},
         5,
         "no LSS slave with vendor 0x00000001, product 0x00000002"},
        {"nobody in configuration",
         {},
         {"set-id", "7"},
         5,
         "no LSS slave in configuration state answered configure node id 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& before : c.before) {
            ASSERT_EQ(Lss(before).exitCode, 0);
        }
        const ToolRun run = Lss(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_TRUE(Contains(run.err, c.words)) << run.err;
    }
    // A store the node refuses ends assign-all: that node has its id, the other none.
    const ToolRun assign = Lss({"assign-all", "--start", "3", "--store"});
    EXPECT_EQ(assign.exitCode, 1);
    EXPECT_TRUE(Contains(assign.out, "node 3: vendor")) << assign.out;
    EXPECT_TRUE(Contains(assign.err, "node 3 has its id but did not store it")) << assign.err;
    EXPECT_TRUE(Contains(assign.err, "storing not supported")) << assign.err;
    EXPECT_TRUE(GetsId(UnconfiguredSerial(1), 3));
    EXPECT_EQ(IdOf(UnconfiguredSerial(2)), 0xFF);
}

// Refused before any connection (no bridge is given): exit 2 and the reason.
TEST(LssToolArguments, BadCommandLinesAreRefused) {
    if (!CanRunTool()) {
        GTEST_SKIP() << "the tool runner cannot start programs here";
    }
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"set-id", "0"}, "out of range (1..127, or 255 for unconfigured)"},
        {{"set-id", "128"}, "out of range"},
        {{"set-bitrate", "300"}, "not in CiA 305's table"},
        {{"switch", "global", "sideways"}, "waiting or configuration"},
        {{"switch", "selective", "1", "2", "3"}, "VENDOR PRODUCT REVISION SERIAL"},
        {{"switch", "selective", "1", "2", "3", "0x100000000"}, "serial number"},
        {{"scan", "--serial", "1..5"}, "needs --slow"},
        {{"scan", "--slow", "--vendor", "1"}, "--vendor and --product are needed"},
        {{"identify", "--serial", "9..1", "--vendor", "1", "--product", "2"},
         "low bound above its high bound"},
        {{"identify", "--non-configured", "--vendor", "1"}, "takes no"},
        {{"assign-all"}, "--start"},
        {{"assign-all", "--start", "128"}, "out of range"},
    };
    for (const auto& [args, words] : cases) {
        std::vector<std::string> line = {"lss"};
        line.insert(line.end(), args.begin(), args.end());
        // A port nothing listens on: a command that got past its arguments would fail
        // with exit 4, not 2.
        line.insert(line.end(), {"--bridge", "127.0.0.1", "--port", "1"});
        const ToolRun run = RunTool(line);
        EXPECT_EQ(run.exitCode, 2) << args.front() << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, words)) << args.front() << ": " << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, LssToolTest, ::testing::Values(0u, 125000u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.param == 0 ? std::string("Untimed")
                                                    : std::string("At125k");
                         });

}  // namespace
}  // namespace tavikcan::tool::test
