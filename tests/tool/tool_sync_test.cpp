// `tavikcan sync`: exactly the SYNC frames asked for on the bus, each answered by a node's
// synchronous TPDO; the counter byte; Ctrl-C; and the arguments it refuses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;  // generous: a loaded machine, a sanitizer build
// Put on the bus by the test after the tool ended: every frame the tool sent is before it.
constexpr std::uint32_t kMarker = 0x7FF;

const std::string kHexStyleEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/hex_style_encoder.eds";

bool IsSync(const sim::CanFrame& frame) {
    return frame.id == 0x080 && !frame.extended && !frame.remote;
}

// Every frame of the bus, in bus order. Shared with the observer, which may still run
// briefly after it is removed.
struct BusLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<sim::CanFrame> frames;

    // Waits until `condition` holds for the frames seen; true when it did in time.
    bool WaitFor(const std::function<bool(const std::vector<sim::CanFrame>&)>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return condition(frames); });
    }
    std::size_t Syncs() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), IsSync));
    }
};

class ToolSyncTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped())
            return;
        observer = simulator->AddFrameObserver([log = log](const sim::CanFrame& frame) {
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                log->frames.push_back(frame);
            }
            log->changed.notify_all();
        });
    }
    void TearDown() override {
        if (simulator)
            simulator->RemoveFrameObserver(observer);
    }

    // The bus after the tool ended, up to a marker the test sends last. The first marker
    // comes after every SYNC the tool sent: once it has been delivered, so have they, and
    // the nodes have queued their answers to them. The second comes after those answers.
    std::vector<sim::CanFrame> FramesUntilMarker() {
        EXPECT_TRUE(simulator->WaitForClients(0, kWait));
        for (int markers = 1; markers <= 2; ++markers) {
            sim::CanFrame marker;
            marker.id = kMarker;
            simulator->InjectFrame(marker);
            EXPECT_TRUE(log->WaitFor([markers](const std::vector<sim::CanFrame>& frames) {
                return std::count_if(frames.begin(), frames.end(), [](const sim::CanFrame& f) {
                           return f.id == kMarker;
                       }) >= markers;
            }));
        }
        std::lock_guard<std::mutex> lock(log->mutex);
        std::vector<sim::CanFrame> frames;
        int markers = 0;
        for (const auto& frame : log->frames) {
            if (frame.id != kMarker)
                frames.push_back(frame);
            else if (++markers == 2)
                break;
        }
        return frames;
    }

    std::shared_ptr<BusLog> log = std::make_shared<BusLog>();
    std::uint64_t observer = 0;
};

TEST_F(ToolSyncTest, SendsExactlyTheCountAndEachSyncGetsTheSynchronousTpdo) {
    // TPDO1 on every SYNC and on no timer, of node 5 (the built-in device: 0x185, digital
    // inputs and two analog inputs) and of node 7 (an EDS device: 0x187, its speed value);
    // node 6 stays pre-operational and sends none.
    simulator->AddEdsNode(7, kHexStyleEds);
    for (std::uint8_t id : {5, 7}) {
        sim::Node node = simulator->GetNode(id);
        node.WriteUnsigned(0x1800, 2, 1);
        node.WriteUnsigned(0x1800, 5, 0);
        node.SetState(sim::NmtState::kOperational);
    }

    // A node answers a SYNC while the bus delivers it to the node, so each node's answers
    // come in the order of the SYNCs; but the next SYNC may be queued already by then (on
    // a slow machine; always when every frame is 3 periods late): the k-th TPDO of a node
    // answers the k-th SYNC, after it, wherever the SYNCs after it are.
    const std::chrono::milliseconds delays[] = {0ms, 30ms};
    for (const auto delay : delays) {
        SCOPED_TRACE("frame delay " + std::to_string(delay.count()) + " ms");
        simulator->SetFrameDelay(delay);
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->frames.clear();
        }
        const ToolRun run = Run({"sync", "--period", "10", "--count", "20", "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto frames = FramesUntilMarker();

        std::vector<std::size_t> syncs;
        std::map<std::uint32_t, std::vector<std::size_t>> tpdos;  // COB-ID: places on the bus
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (IsSync(frames[i])) {
                syncs.push_back(i);
                EXPECT_EQ(frames[i].dlc, 0) << "no counter asked for";
            } else if (frames[i].id >= 0x181 && frames[i].id <= 0x1FF) {
                tpdos[frames[i].id].push_back(i);
            }
        }
        ASSERT_EQ(syncs.size(), 20u);
        EXPECT_EQ(tpdos.count(0x186), 0u) << "node 6 is pre-operational";
        for (const std::uint32_t cobId : {0x185u, 0x187u}) {
            const std::vector<std::size_t>& answers = tpdos[cobId];
            ASSERT_EQ(answers.size(), syncs.size()) << "TPDOs of node " << (cobId & 0x7F);
            for (std::size_t k = 0; k < syncs.size(); ++k) {
                EXPECT_GT(answers[k], syncs[k])
                    << "TPDO " << k + 1 << " of node " << (cobId & 0x7F) << " before its SYNC";
            }
        }

        const auto summary = nlohmann::json::parse(run.out);
        EXPECT_EQ(summary["cobId"], "0x080");
        EXPECT_EQ(summary["sent"], 20);
        // A stall of the test machine longer than a period skips grid times (counted,
        // never sent in a burst); the count of SYNCs sent is 20 either way.
        EXPECT_TRUE(summary["skipped"].is_number_unsigned());
        // No SYNC goes out before its time, and the first one less than a period after its
        // time (else it would have been skipped): whatever the machine's load, the 19
        // periods from the first to the last take more than 180 ms.
        const double elapsed = summary["elapsedMs"].get<double>();
        EXPECT_GT(elapsed, 180.0);
        EXPECT_NEAR(summary["meanPeriodMs"].get<double>() * 19, elapsed, 0.001);
        EXPECT_EQ(summary["interrupted"], false);
    }
}

TEST_F(ToolSyncTest, CounterRunsToItsMaximumAndCtrlCEndsWithTheSummary) {
    auto sync = Start({"sync", "--period", "5", "--counter", "3"});
    ASSERT_TRUE(sync->WaitForOutput("until interrupted (Ctrl-C)\n", kWait)) << sync->Err();
    ASSERT_TRUE(log->WaitFor([](const std::vector<sim::CanFrame>& frames) {
        return std::count_if(frames.begin(), frames.end(), IsSync) >= 7;
    }));
    sync->Interrupt();
    const ToolRun run = sync->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto frames = FramesUntilMarker();
    std::vector<int> counters;
    for (const auto& frame : frames) {
        if (IsSync(frame)) {
            EXPECT_EQ(frame.dlc, 1);
            counters.push_back(frame.data[0]);
        }
    }
    ASSERT_GE(counters.size(), 7u);
    for (std::size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(counters[i], static_cast<int>(i % 3 + 1)) << i;
    EXPECT_TRUE(Contains(run.out, "\nsent: " + std::to_string(counters.size()) + " SYNC\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "  mean period: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  late: ")) << run.out;
}

TEST_F(ToolSyncTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"sync"}, "`tavikcan sync` needs --period"},
        {{"sync", "--period", "0"}, "--period: value '0' is out of range (at least 1)"},
        {{"sync", "--period", "60001"}, "--period: value '60001' is out of range (at most 60000)"},
        {{"sync", "--period", "ten"}, "--period"},
        {{"sync", "--period", "10", "--count", "0"}, "--count: value '0' is out of range"},
        {{"sync", "--period", "10", "--counter", "1"}, "--counter: value '1' is out of range"},
        {{"sync", "--period", "10", "--counter", "241"}, "--counter: value '241' is out of range"},
        {{"sync", "--period", "10", "5"}, "unexpected argument '5'"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
    }
    EXPECT_EQ(log->Syncs(), 0u);
}

}  // namespace
}  // namespace tavikcan::tool::test
