// Simulator::StartReplay: a trace played into the bus reaches clients and nodes in order,
// each frame at least its time after the first (times are checked as lower bounds
// only); loops with a log line per pass; a timed bus makes the replay wait rather than
// lose frames; refusals and a stop in the middle.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLong = std::chrono::seconds(30);  // generous: a loaded machine, a sanitizer build

sim::ReplayFrame Played(std::int64_t ms, std::uint32_t id, std::vector<std::uint8_t> data,
                        bool extended = false, bool remote = false) {
    sim::ReplayFrame played;
    played.time = std::chrono::milliseconds(ms);
    played.frame.id = id;
    played.frame.extended = extended;
    played.frame.remote = remote;
    played.frame.dlc = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), played.frame.data.begin());
    return played;
}

// The frames of the bus with their arrival, shared with the observer.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<sim::CanFrame, Clock::time_point>> frames;

    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLong, [&] { return frames.size() >= count; });
    }
};

class ReplayTest : public SimFixture {
  protected:
    // The frames the replay sends: none of node 5's own (0x705, 0x185, ...).
    void Observe() {
        Sim().AddFrameObserver([observed = observed](const sim::CanFrame& frame) {
            if ((frame.id & 0x7F) == 5 && !frame.extended)
                return;
            {
                std::lock_guard lock(observed->mutex);
                observed->frames.emplace_back(frame, Clock::now());
            }
            observed->changed.notify_all();
        });
    }
    std::shared_ptr<Observed> observed = std::make_shared<Observed>();
};

TEST_F(ReplayTest, ClientsAndNodesGetTheTraceInOrderWithItsGaps) {
    StartSim();
    Observe();
    auto client = std::make_unique<SocketcandClient>(Sim().Port());
    ASSERT_TRUE(client->OpenRawMode());
    client->Send("< extensions >");
    ASSERT_EQ(client->NextReply(), "< ok >");
    // An NMT command starts node 5: the nodes hear the trace as any frame of the bus.
    Sim().StartReplay({Played(0, 0x000, {0x01, 0x05}), Played(250, 0x201, {0xAA}),
                       Played(250, 0x18FF0001, {0, 0}, true, true), Played(600, 0x202, {})});
    ASSERT_TRUE(observed->WaitFor(4));
    EXPECT_TRUE(Sim().WaitForReplayPasses(1, kLong));
    std::lock_guard lock(observed->mutex);
    const auto& frames = observed->frames;
    EXPECT_EQ(frames[0].first.id, 0x000u);
    EXPECT_EQ(frames[1].first.id, 0x201u);
    EXPECT_EQ(frames[1].first.data[0], 0xAA);
    EXPECT_TRUE(frames[2].first.extended && frames[2].first.remote);
    EXPECT_EQ(frames[3].first.id, 0x202u);
    // At least half the gaps: generous, for the first frame's delivery on a loaded machine.
    EXPECT_GE(frames[1].second - frames[0].second, std::chrono::milliseconds(125));
    EXPECT_GE(frames[3].second - frames[0].second, std::chrono::milliseconds(300));
    EXPECT_EQ(Node(5).State(), sim::NmtState::kOperational);
    // The client got them as frames of the bus.
    for (const char* kind : {"frame", "frame", "rtr", "frame"}) {
        auto message = client->NextBus(
            [](const BusMessage& m) { return (m.id & 0x7F) != 5 || m.kind == "rtr"; });
        ASSERT_TRUE(message);
        EXPECT_EQ(message->kind, kind);
    }
    const sim::ReplayStatus status = Sim().Replay();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.frames_played, 4u);
    EXPECT_EQ(status.passes_done, 1u);
    EXPECT_TRUE(WaitForLog("replay: pass 1 ended (4 frames); the replay is over"));
}

TEST_F(ReplayTest, ALoopStartsOverAndTheLogSaysWhenEachPassEnds) {
    StartSim();
    Observe();
    sim::ReplayOptions loop;
    loop.loop = true;
    Sim().StartReplay({Played(0, 0x201, {1}), Played(30, 0x202, {2})}, loop);
    ASSERT_TRUE(Sim().WaitForReplayPasses(3, kLong));
    EXPECT_TRUE(Sim().Replay().running);
    Sim().StopReplay();
    EXPECT_FALSE(Sim().Replay().running);
    EXPECT_TRUE(WaitForLog("replay: pass 3 ended (2 frames); starting over"));
    std::lock_guard lock(observed->mutex);
    ASSERT_GE(observed->frames.size(), 6u);
    for (std::size_t i = 0; i < observed->frames.size(); ++i) {
        EXPECT_EQ(observed->frames[i].first.id, i % 2 == 0 ? 0x201u : 0x202u) << i;
    }
}

TEST_F(ReplayTest, ATimedBusMakesTheReplayWaitInsteadOfRefusingFrames) {
    auto options = SimFixture::TestOptions();
    options.bit_rate = 1000000;
    StartSim(options);
    Observe();
    // Three times what a sender may have waiting, all due at once.
    constexpr std::size_t kFrames = 3 * 1024;
    std::vector<sim::ReplayFrame> frames;
    for (std::size_t i = 0; i < kFrames; ++i) {
        frames.push_back(
            Played(0, 0x201, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
    }
    Sim().StartReplay(frames);
    ASSERT_TRUE(Sim().WaitForReplayPasses(1, kLong));
    EXPECT_EQ(Sim().FramesRefused(), 0u);
    ASSERT_TRUE(observed->WaitFor(kFrames));
    std::lock_guard lock(observed->mutex);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const auto& frame = observed->frames[i].first;
        ASSERT_EQ(frame.data[0] | frame.data[1] << 8, static_cast<int>(i)) << "in order";
    }
}

TEST_F(ReplayTest, ErrorFramesReachClientsAsTheBridgesErrors) {
    StartSim();
    auto client = RawClient();
    sim::ReplayFrame error;
    error.error_frame = true;
    error.frame.id = 0x004;
    Sim().StartReplay({error, Played(10, 0x201, {1})});
    auto message = client->NextBus([](const BusMessage& m) { return m.kind == "error"; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 0x004u);
    EXPECT_TRUE(client->NextFrame(0x201));
}

TEST_F(ReplayTest, RefusalsAndAStopInTheMiddle) {
    sim::Simulator stopped(SimFixture::TestOptions());
    EXPECT_THROW(stopped.StartReplay({Played(0, 0x201, {})}), sim::SimulatorError);
    StartSim();
    auto bad = Played(0, 0x201, {});
    bad.frame.dlc = 9;
    EXPECT_THROW(Sim().StartReplay({bad}), sim::SimulatorError);
    auto wide = Played(0, 0x800, {});
    EXPECT_THROW(Sim().StartReplay({wide}), sim::SimulatorError);
    // An hour of trace ends with the simulator.
    Observe();
    Sim().StartReplay({Played(0, 0x201, {}), Played(3600000, 0x202, {})});
    ASSERT_TRUE(observed->WaitFor(1));
    EXPECT_TRUE(Sim().Replay().running);
    Sim().Stop();
    EXPECT_FALSE(Sim().Replay().running);
    EXPECT_FALSE(Sim().WaitForReplayPasses(1, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace sim_test
