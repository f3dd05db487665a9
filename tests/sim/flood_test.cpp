// A client that floods the bus fills its own transmit queue, and only its own: other
// senders' frames (another client's SDO requests, the nodes' answers) still reach the bus
// and win arbitration, the flooder's refused frames are counted and it is told, and the
// log says so once per episode rather than once per frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bus/bus.h"
#include "sim_fixture.h"

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;

// Records what the bus delivers; holds the bus in its first delivery until Open, so that
// what a test submits meanwhile waits in the senders' queues whatever the bit rate.
class GatedRecorder : public sim::BusParticipants {
  public:
    void Deliver(const sim::BusItem& item, std::chrono::system_clock::time_point,
                 Clock::time_point) override {
        std::unique_lock lock(mutex_);
        ids_.push_back(item.frame.id);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    std::optional<Clock::time_point> RunTimers(Clock::time_point) override { return std::nullopt; }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return !ids_.empty(); });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::uint32_t> Ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::uint32_t> ids_;
};

std::vector<sim::BusItem> FromNode(std::uint64_t node, std::uint32_t id, std::size_t count) {
    sim::BusItem item;
    item.frame.id = id;
    item.frame.dlc = 8;
    item.source = sim::FrameSource{sim::FrameSource::Kind::kNode, node};
    return std::vector<sim::BusItem>(count, item);
}

class SenderQueue : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    void TearDown() override {
        recorder_.Open();
        bus_.Stop();
    }
    // The reporter's lines, once there are any.
    std::vector<std::string> WaitForLines() {
        std::unique_lock lock(lines_mutex_);
        line_added_.wait_for(lock, kWait, [this] { return !lines_.empty(); });
        return lines_;
    }

    GatedRecorder recorder_;
    std::mutex lines_mutex_;
    std::condition_variable line_added_;
    std::vector<std::string> lines_;
    sim::Bus bus_{[this](std::string line) {
        std::lock_guard lock(lines_mutex_);
        lines_.push_back(std::move(line));
        line_added_.notify_all();
    }};
};

// Untimed and timed alike: one sender over its bound loses only its own excess; another
// sender's whole block sub-block, sent at the same instant, is taken, and on the timed bus
// wins the bus ahead of the full queue's lower-priority frames.
TEST_P(SenderQueue, AFullSenderLosesItsOwnExcessOnly) {
    constexpr std::size_t kLimit = sim::Bus::kMaxQueuedPerSender;
    bus_.SetBitRate(GetParam());
    bus_.Start(recorder_);
    ASSERT_TRUE(bus_.Submit(FromNode(3, 0x100, 1).front()));
    ASSERT_TRUE(recorder_.WaitHeld());  // the bus is busy with it
    // More than the whole bus held before senders had queues of their own, then node 2's
    // sub-block: one submission, so that they arrive together.
    std::vector<sim::BusItem> items = FromNode(1, 0x7FF, 70'000);
    const std::vector<sim::BusItem> sub_block = FromNode(2, 0x580, 127);
    items.insert(items.end(), sub_block.begin(), sub_block.end());
    EXPECT_EQ(bus_.SubmitAll(items), 70'000 - kLimit);
    EXPECT_EQ(bus_.FramesRefused(), 70'000 - kLimit);
    recorder_.Open();
    ASSERT_TRUE(bus_.WaitForFramesSeen(1 + kLimit + 127, kWait));
    const std::vector<std::uint32_t> ids = recorder_.Ids();
    ASSERT_EQ(ids.size(), 1 + kLimit + 127);
    // Untimed in the order sent; timed, the sub-block goes before the 7FF waiting.
    const auto first_580 = std::find(ids.begin(), ids.end(), 0x580u);
    ASSERT_GE(ids.end() - first_580, 127);
    EXPECT_EQ(std::count(first_580, first_580 + 127, 0x580u), 127);
    EXPECT_EQ(first_580 - ids.begin(),
              GetParam() == 0 ? 1 + static_cast<std::ptrdiff_t>(kLimit) : 1);
    // Drained, the sender is taken again; its episode gets one line, with its count, a
    // second after its last refusal.
    EXPECT_TRUE(bus_.Submit(FromNode(1, 0x7FF, 1).front()));
    const std::vector<std::string> lines = WaitForLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("bus: node 01: " + std::to_string(70'000 - kLimit) + " frames refused in "),
        std::string::npos)
        << lines[0];
}

INSTANTIATE_TEST_SUITE_P(UntimedAndTimed, SenderQueue, ::testing::Values(0u, 1'000'000u),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Untimed")
                                                    : std::to_string(info.param / 1000) + "k";
                         });

class Flood : public SimFixture, public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    void TearDown() override {
        StopFlooding();
        SimFixture::TearDown();
    }

    // A client that sends the lowest-priority frame as fast as its connection takes it,
    // from a thread of its own, until StopFlooding.
    void StartFlooding() {
        flooder_ = RawClient();
        flooder_id_ = Sim().Clients().back().id;
        std::string burst;
        for (int i = 0; i < 256; ++i) {
            burst += "< send 7FF 8 FF FF FF FF FF FF FF FF >";
        }
        flooding_ = true;
        flood_thread_ = std::thread([this, burst] {
            while (flooding_) {
                flooder_->Send(burst);
            }
        });
    }
    void StopFlooding() {
        flooding_ = false;
        if (flood_thread_.joinable()) {
            flood_thread_.join();
        }
    }
    std::uint64_t RefusedOfFlooder() {
        for (const sim::ClientInfo& client : Sim().Clients()) {
            if (client.id == flooder_id_) {
                return client.frames_refused;
            }
        }
        return 0;
    }
    std::size_t LogLinesWith(const std::string& text) {
        std::lock_guard lock(log_mutex_);
        return static_cast<std::size_t>(std::count_if(
            log_.begin(), log_.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    std::unique_ptr<SocketcandClient> flooder_;
    std::uint64_t flooder_id_ = 0;
    std::atomic<bool> flooding_{false};
    std::thread flood_thread_;
};

TEST_P(Flood, OtherClientsAndTheNodesAreServedWhileOneClientFloods) {
    sim::SimulatorOptions options = TestOptions();
    options.bit_rate = GetParam();
    StartSim(options, {5});
    auto reader = RawClient();
    const auto started = std::chrono::steady_clock::now();
    StartFlooding();
    ASSERT_TRUE(WaitUntil([&] { return RefusedOfFlooder() > 0; }, std::chrono::seconds(20)))
        << "the flooder's queue never filled";
    // A 605 waiting wins the next arbitration against 7FF, and so does the node's 585.
    for (int read = 0; read < 3; ++read) {
        auto answer = reader->Sdo(5, Bytes("40 00 10 00 00 00 00 00"), std::chrono::seconds(20));
        ASSERT_TRUE(answer) << "read " << read << " of node 5 not answered";
        EXPECT_EQ(HexText(*answer), "43 00 10 00 91 01 03 00");
    }
    // A line a second at most while the episode lasts: wait for the first, which names the
    // flooder, then stop and count them.
    const std::string name = "bus: client " + std::to_string(flooder_id_) + ": ";
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(name) > 0; }, std::chrono::seconds(20)));
    StopFlooding();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_LE(LogLinesWith(name), static_cast<std::size_t>(seconds) + 2);
    // The flooder was told, in the stock protocol's form of a controller problem; the
    // reader, whose frames were never refused, was not.
    auto is_error = [](const BusMessage& m) { return m.kind == "error"; };
    auto notice = flooder_->NextBus(is_error);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->id, 4u);
    EXPECT_FALSE(reader->NextBus(is_error, kQuiet));
    EXPECT_GT(RefusedOfFlooder(), 1000u);  // a flood, not a few frames
    // The bus counts a refusal before the bridge does: equal once what the flooder sent
    // is through.
    EXPECT_TRUE(WaitUntil([&] { return Sim().FramesRefused() == RefusedOfFlooder(); }))
        << Sim().FramesRefused() << " refused, " << RefusedOfFlooder() << " of the flooder";
}

INSTANTIATE_TEST_SUITE_P(BitRates, Flood, ::testing::Values(10'000u, 125'000u),
                         [](const auto& info) { return std::to_string(info.param / 1000) + "k"; });

// The untimed bus carries frames as fast as they come: a burst larger than a sender's
// queue, read from the client in one go, is delivered as it is taken, not refused.
using UntimedBus = SimFixture;

TEST_F(UntimedBus, TakesABurstLargerThanASendersQueue) {
    StartSim(TestOptions(), {});
    auto sender = RawClient();
    auto reader = RawClient();
    constexpr std::size_t kBurst = sim::Bus::kMaxQueuedPerSender + 300;
    std::string burst;
    for (std::size_t i = 0; i < kBurst; ++i) {
        burst += "< send 1 0 >";
    }
    sender->Send(burst);
    for (std::size_t i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(reader->NextFrame(0x001)) << "frame " << i;
    }
    EXPECT_EQ(Sim().FramesRefused(), 0u);
}

}  // namespace
}  // namespace sim_test
