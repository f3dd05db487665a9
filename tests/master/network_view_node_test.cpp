// NetworkView on a real capture: the embedded simulator's node 6 seen through the open
// driver's capture export, as `tavikcan web` feeds it. Its boot-up and heartbeats give
// its state, the host's NMT commands show as its own lines and change the state, and its
// TPDO1 values come by the names of its EDS.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "master_node_fixture.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/network_view.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

class NetworkViewOnTheBus : public MasterNodeFixture {
  protected:
    void SetUp() override {
        MasterNodeFixture::SetUp();
        const auto version = can.DllVersion();
        ASSERT_TRUE(version);
        capture = std::make_unique<CaptureSource>(version->FileName());
        ASSERT_TRUE(capture->Available());
        Interop::TavikCanBridgeAddress bridge;
        const std::uint8_t loopback[] = {127, 0, 0, 1};
        bridge.IPAddress(Interop::ByteArray::CopyOf(std::span<const std::uint8_t>(loopback)));
        ASSERT_EQ(capture->Start(bridge, 0), TAVIKCAN_RESULT_SUCCESS);
        view.SetNodeDescription(6, eds::ReadEdsFile(kIoEds));
        // Heartbeats every 100 ms rather than the EDS's 1 s: the waits below are short.
        const std::uint8_t heartbeatMs[] = {100, 0};
        WriteObject(can, 6, 0x1017, 0, heartbeatMs);
    }

    void TearDown() override {
        if (capture) {
            capture->Stop();
        }
        MasterNodeFixture::TearDown();
    }

    // Feeds the view what the capture brings until `done` holds, for at most 10 s.
    bool TakeUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<CaptureRecord> records;
        std::uint64_t lost = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            records.clear();
            if (capture->Read(records, lost, std::chrono::milliseconds(100)) !=
                TAVIKCAN_RESULT_SUCCESS) {
                return false;
            }
            view.Take(records);
            if (done()) {
                return true;
            }
        }
        return false;
    }

    std::string StateOfSix() const {
        for (const NodeView& node : view.Nodes()) {
            if (node.node == 6) {
                return node.stateName;
            }
        }
        return "";
    }

    std::unique_ptr<CaptureSource> capture;
    NetworkView view;
};

TEST_F(NetworkViewOnTheBus, NodeStateFollowsTheHostsNmtAndItsPdoValuesComeByName) {
    can.SetNodeState(6, TAVIKCAN_NMT_START);
    ASSERT_TRUE(TakeUntil([this] {
        if (StateOfSix() != "operational") {
            return false;
        }
        for (const PdoValue& value : view.PdoValuesSince(0, 0)) {
            if (value.node == 6 && value.name == "Read analog input 16-bit.Analog input 1") {
                return true;
            }
        }
        return false;
    })) << "state '"
        << StateOfSix() << "', " << view.LastPdoValueSeq() << " PDO values";
    const std::vector<PdoValue> values = view.PdoValuesSince(0, 0);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back().pdo, "TPDO1");
    EXPECT_TRUE(values.back().value);
    EXPECT_GT(values.back().timeMicros, 0);

    bool startShown = false;
    for (const TraceLine& line : view.TraceSince(0, 0)) {
        if (line.text == "sent: start node 6") {
            startShown = true;
            EXPECT_TRUE(line.frame.sent);
            EXPECT_EQ(line.service, Service::kNmt);
            EXPECT_EQ(line.candump.substr(line.candump.find(')')), ") can0 000#0106");
        }
    }
    EXPECT_TRUE(startShown);

    can.SetNodeState(6, TAVIKCAN_NMT_STOP);
    EXPECT_TRUE(TakeUntil([this] { return StateOfSix() == "stopped"; })) << StateOfSix();
    EXPECT_GT(view.Bus().frames, 0u);
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
