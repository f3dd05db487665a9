// The timed bus: frames take their time on the wire, waiting frames arbitrate (lowest
// identifier first, each sender's own frames in its order), time runs on a virtual clock,
// and the bit rate comes from the options, SetBitRate or the bridge's baud-rate index.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "bus/bus.h"
#include "sim_fixture.h"
#include "tavikcan/sim/frame_timing.h"

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;

// Records what the bus delivers, with the bus's time of each delivery.
class Recorder : public sim::BusParticipants {
  public:
    struct Delivery {
        sim::BusItem item;
        Clock::time_point at;
    };
    void Deliver(const sim::BusItem& item, std::chrono::system_clock::time_point,
                 Clock::time_point now) override {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({item, now});
    }
    std::optional<Clock::time_point> RunTimers(Clock::time_point) override { return std::nullopt; }
    std::vector<Delivery> Deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    std::vector<std::uint32_t> Ids() {
        std::vector<std::uint32_t> ids;
        for (const Delivery& d : Deliveries()) {
            ids.push_back(d.item.error_report ? 0xFFFFFFFFu : d.item.frame.id);
        }
        return ids;
    }

  private:
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

sim::BusItem FromNode(std::uint64_t node, std::uint32_t id, std::uint8_t dlc = 8) {
    sim::BusItem item;
    item.frame.id = id;
    item.frame.dlc = dlc;
    item.source = sim::FrameSource{sim::FrameSource::Kind::kNode, node};
    return item;
}

// A bus at `bit_rate` with a recorder; stopped at the end of the test.
class TimedBus : public ::testing::Test {
  protected:
    void StartAt(std::uint32_t bit_rate) {
        bus_.SetBitRate(bit_rate);
        bus_.Start(recorder_);
    }
    void TearDown() override { bus_.Stop(); }
    bool WaitSeen(std::uint64_t frames) { return bus_.WaitForFramesSeen(frames, kWait); }

    Recorder recorder_;
    sim::Bus bus_;
};

TEST_F(TimedBus, WaitingFramesGoOutLowestIdFirstAndEachSenderInItsOrder) {
    StartAt(10'000);
    // All queued at one instant: the heads of the four senders arbitrate each time the bus
    // is free. Sender 1 sent 700 before 010, so its 010 waits behind its 700 whatever its
    // priority.
    const std::vector<sim::BusItem> items{FromNode(1, 0x700), FromNode(1, 0x010),
                                          FromNode(2, 0x300), FromNode(3, 0x100),
                                          FromNode(4, 0x200), FromNode(2, 0x050)};
    ASSERT_EQ(bus_.SubmitAll(items), 0u);
    ASSERT_TRUE(WaitSeen(items.size()));
    EXPECT_EQ(recorder_.Ids(),
              (std::vector<std::uint32_t>{0x100, 0x200, 0x300, 0x050, 0x700, 0x010}));
}

TEST_F(TimedBus, AFrameInProgressIsNeverCutAndWaitingFramesFollowWithoutAGap) {
    StartAt(10'000);  // 8-byte frames of ~12 ms: the test's submissions come well inside
    ASSERT_TRUE(bus_.Submit(FromNode(1, 0x7F0)));
    // Later than 7F0 on the bus's clock, however soon after.
    const auto after = Clock::now();
    while (Clock::now() <= after) {
    }
    const std::vector<sim::BusItem> later{FromNode(2, 0x001), FromNode(3, 0x002, 0)};
    ASSERT_EQ(bus_.SubmitAll(later), 0u);
    ASSERT_TRUE(WaitSeen(3));
    const auto deliveries = recorder_.Deliveries();
    ASSERT_EQ(recorder_.Ids(), (std::vector<std::uint32_t>{0x7F0, 0x001, 0x002}));
    // 001 and 002 waited for 7F0: each starts the instant the one before ends, so their
    // deliveries lie exactly their durations apart on the bus's clock, however late the
    // bus's thread woke.
    EXPECT_EQ(deliveries[1].at - deliveries[0].at,
              sim::FrameDuration(deliveries[1].item.frame, 10'000));
    EXPECT_EQ(deliveries[2].at - deliveries[1].at,
              sim::FrameDuration(deliveries[2].item.frame, 10'000));
}

TEST_F(TimedBus, ErrorReportsGoAheadDroppedFramesTakeNoTimeDelayedFramesKeepTheirOrder) {
    StartAt(1'000'000);
    bus_.DropNext(1);
    sim::BusItem error;
    error.error_report = true;
    error.error_class = 0x20;
    const std::vector<sim::BusItem> items{FromNode(1, 0x100), FromNode(1, 0x101), error};
    ASSERT_EQ(bus_.SubmitAll(items), 0u);
    ASSERT_TRUE(WaitSeen(1));
    ASSERT_TRUE(bus_.WaitForItemsDone(bus_.ItemsSubmitted(), kWait));
    // The error report beats the frames; 100 was the next to win the bus, and vanished.
    EXPECT_EQ(recorder_.Ids(), (std::vector<std::uint32_t>{0xFFFFFFFFu, 0x101}));
    EXPECT_EQ(bus_.FramesDropped(), 1u);

    bus_.SetDelay(std::chrono::milliseconds(50));
    const auto sent = Clock::now();
    ASSERT_EQ(bus_.SubmitAll(std::vector{FromNode(5, 0x300), FromNode(5, 0x200)}), 0u);
    ASSERT_TRUE(WaitSeen(3));
    const auto deliveries = recorder_.Deliveries();
    ASSERT_EQ(deliveries.size(), 4u);
    EXPECT_EQ(deliveries[2].item.frame.id, 0x300u);
    EXPECT_EQ(deliveries[3].item.frame.id, 0x200u);
    EXPECT_GE(deliveries[2].at - sent, std::chrono::milliseconds(50));
}

TEST_F(TimedBus, ChangingTheRateKeepsEveryFrameAndItsOrder) {
    StartAt(10'000);
    std::vector<sim::BusItem> items;
    for (std::uint32_t i = 0; i < 20; ++i) {
        items.push_back(FromNode(1, 0x200 + i));
    }
    ASSERT_EQ(bus_.SubmitAll(items), 0u);
    ASSERT_TRUE(WaitSeen(1));
    bus_.SetBitRate(0);  // the rest crosses at once, in the order sent
    ASSERT_TRUE(WaitSeen(items.size()));
    std::vector<std::uint32_t> expected;
    for (const auto& item : items) {
        expected.push_back(item.frame.id);
    }
    EXPECT_EQ(recorder_.Ids(), expected);
    EXPECT_FALSE(bus_.Load().since_start.has_value());  // untimed: no load
    EXPECT_EQ(bus_.Load().bit_rate, 0u);

    bus_.SetBitRate(500'000);
    ASSERT_EQ(bus_.SubmitAll(items), 0u);
    ASSERT_TRUE(WaitSeen(2 * items.size()));
    const sim::BusLoadStats load = bus_.Load();
    EXPECT_EQ(load.bit_rate, 500'000u);
    EXPECT_EQ(load.frames, items.size());
    // Every frame counted with its whole duration (none in progress any more).
    std::chrono::nanoseconds sum{0};
    for (const auto& item : items) {
        sum += sim::FrameDuration(item.frame, 500'000);
    }
    EXPECT_EQ(load.busy, sum);
    ASSERT_TRUE(load.since_start && load.last_second);
    EXPECT_GT(*load.since_start, 0.0);
    EXPECT_LE(*load.since_start, 1.0);
    EXPECT_GT(*load.last_second, 0.0);
}

// --- Through the simulator: clients, nodes, the bridge configuration.

class TimedSimulator : public SimFixture {
  protected:
    static sim::SimulatorOptions At(std::uint32_t bit_rate) {
        sim::SimulatorOptions options = TestOptions();
        options.bit_rate = bit_rate;
        return options;
    }
};

TEST_F(TimedSimulator, NodesAnswersArbitrateWhileAClientKeepsTheBusBusy) {
    StartSim(At(10'000), {5, 6, 7});
    // Each node sends its TPDO1 at every SYNC; node 5 on the highest identifier, so that the
    // order in which they answer (5, 6, 7) is the opposite of the order they win the bus.
    const std::pair<std::uint8_t, std::uint8_t> cob_ids[] = {{5, 0x03}, {6, 0x02}, {7, 0x01}};
    for (auto [node, high] : cob_ids) {
        Node(node).SetInputsChanging(false);
        Node(node).WriteUnsigned(0x1017, 0, 0);  // no heartbeat in between
        Node(node).Write(0x1800, 1, {0x00, high, 0x00, 0x00});
        Node(node).Write(0x1800, 2, {1});     // every SYNC
        Node(node).Write(0x1800, 5, {0, 0});  // no event timer
    }
    auto train = RawClient();
    auto watcher = RawClient();
    train->SendFrame(0x000, {0x01, 0x00});  // all operational
    ASSERT_TRUE(WaitUntil([&] { return Node(7).State() == sim::NmtState::kOperational; }));
    // 20 frames of ~13 ms from one client keep the bus busy for ~0.25 s. The SYNC wins
    // the next free bus; the nodes answer it while the next frame of the train is on the
    // bus, and when that ends their TPDOs arbitrate, against each other and the train.
    std::string frames;
    for (int i = 0; i < 20; ++i) {
        frames += "< send 7F0 8 0 0 0 0 0 0 0 0 >";
    }
    train->Send(frames);
    auto sync = RawClient();  // not the train's client: its SYNC would wait behind the train
    sync->SendFrame(0x080, {});
    std::vector<std::uint32_t> ids;
    std::size_t train_after_them = 0;
    for (int received = 0; received < 24; ++received) {
        auto frame = watcher->NextBus(
            [](const BusMessage& m) { return m.kind == "frame" && m.id != 0x000; },  // not NMT
            std::chrono::seconds(10));
        ASSERT_TRUE(frame);
        if (frame->id != 0x7F0) {
            ids.push_back(frame->id);
        } else if (ids.size() == 4) {
            ++train_after_them;
        }
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x080, 0x100, 0x200, 0x300}));
    EXPECT_GT(train_after_them, 0u);  // they overtook the train that was still waiting
}

TEST_F(TimedSimulator, ATransferTakesAtLeastItsFramesBitTimes) {
    StartSim(At(125'000), {5});
    auto client = RawClient();
    std::mutex mutex;
    std::chrono::nanoseconds on_the_wire{0};
    int frames = 0;
    Sim().AddFrameObserver([&](const sim::CanFrame& frame) {
        if (frame.id == 0x605 || frame.id == 0x585) {
            std::lock_guard lock(mutex);
            on_the_wire += sim::FrameDuration(frame, 125'000);
            ++frames;
        }
    });
    // A segmented upload of the device name (20 bytes): request and answer in turn, so
    // the frames' bit times add up to a lower bound of the time it takes.
    const auto start = Clock::now();
    auto reply = client->Sdo(5, Bytes("40 08 10 00 00 00 00 00"));
    ASSERT_TRUE(reply);
    for (std::uint8_t toggle : {0x60, 0x70, 0x60}) {
        ASSERT_TRUE(client->Sdo(5, {toggle, 0, 0, 0, 0, 0, 0, 0}));
    }
    const auto elapsed = Clock::now() - start;
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames, 8);
    EXPECT_GE(on_the_wire, 8 * 100 * std::chrono::microseconds(8));  // each >= 100 bits
    EXPECT_GE(elapsed, on_the_wire);
}

TEST_F(TimedSimulator, NodeTimersKeepRunningOnATimedBus) {
    StartSim(At(1'000'000), {5});
    auto client = RawClient();
    Node(5).WriteUnsigned(0x1017, 0, 50);
    EXPECT_TRUE(client->NextFrame(0x705));
    EXPECT_TRUE(client->NextFrame(0x705));
    EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_F(TimedSimulator, BitRateComesFromTheOptionsSetBitRateAndTheBaudRateIndex) {
    StartSim(At(250'000), {5});
    EXPECT_EQ(Sim().BitRate(), 250'000u);
    {
        SocketcandClient client(Sim().Port());
        ASSERT_TRUE(client.OpenRawMode());
        client.Send("< getconfig >");
        EXPECT_EQ(client.NextReply(), "< config 0 3 >");  // 250 kbit/s is index 3
        // An index of the table sets the bus's rate when the bridge restarts.
        client.Send("< setconfig 9 4 >");
        EXPECT_EQ(client.NextReply(), "< ok >");
        EXPECT_TRUE(client.WaitClosed());
    }
    ASSERT_TRUE(WaitUntil([&] { return Sim().BitRate() == 125'000u; }));
    {
        // One outside it (5 is not used) is stored as before; the rate stays.
        SocketcandClient client(Sim().Port());
        ASSERT_TRUE(client.OpenRawMode());
        client.Send("< setconfig 9 5 >");
        EXPECT_EQ(client.NextReply(), "< ok >");
        EXPECT_TRUE(client.WaitClosed());
    }
    ASSERT_TRUE(WaitUntil([&] { return Sim().Bridge().baud == 5u; }));
    EXPECT_TRUE(
        WaitUntil([&] { return LogContains("baud-rate index 5 is not in the bit-rate table"); }));
    EXPECT_EQ(Sim().BitRate(), 125'000u);

    Sim().SetBitRate(1'000'000);
    EXPECT_EQ(Sim().Bridge().baud, 0u);
    Sim().SetBitRate(0);
    EXPECT_EQ(Sim().BitRate(), 0u);
    EXPECT_EQ(Sim().Bridge().baud, 0u);  // untimed: the index stays what it was
    for (std::uint32_t bad : {1u, 9'999u, 1'000'001u}) {
        EXPECT_THROW(Sim().SetBitRate(bad), sim::SimulatorError) << bad;
    }
    auto client = RawClient();
    EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));  // untimed again works
}

TEST_F(TimedSimulator, BadBitRateInTheOptionsIsRefused) {
    sim::Simulator simulator(At(5'000));
    EXPECT_THROW(simulator.Start(), sim::SimulatorError);
}

}  // namespace
}  // namespace sim_test
