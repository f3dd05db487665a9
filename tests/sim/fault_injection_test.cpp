// Faults on demand: dropped connections, delayed and lost frames, silent and offline nodes.

#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace sim_test {
namespace {

class FaultInjection : public SimFixture {
  protected:
    void SetUp() override { StartSim(TestOptions(), {5}); }
};

TEST_F(FaultInjection, DropOneClientOrAll) {
    auto a = RawClient();
    auto b = RawClient();
    auto c = RawClient();
    ASSERT_TRUE(Sim().WaitForClients(3, kWait));
    auto clients = Sim().Clients();
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_TRUE(clients[0].bus_open && clients[0].raw_mode && !clients[0].extensions);
    EXPECT_EQ(clients[0].peer.rfind("127.0.0.1:", 0), 0u);

    ASSERT_TRUE(Sim().DropClient(clients[0].id));
    EXPECT_FALSE(Sim().DropClient(999999));
    EXPECT_TRUE(a->WaitClosed());
    ASSERT_TRUE(Sim().WaitForClients(2, kWait));
    b->SendFrame(0x123, {1});
    EXPECT_TRUE(c->NextFrame(0x123));  // the others keep working

    Sim().DropAllClients();
    EXPECT_TRUE(b->WaitClosed());
    EXPECT_TRUE(c->WaitClosed());
    ASSERT_TRUE(Sim().WaitForClients(0, kWait));
    EXPECT_EQ(Sim().Bridge().restarts, 0u);  // a drop is no bridge restart
    auto again = RawClient();                // and the bridge accepts new clients
    EXPECT_TRUE(again->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_F(FaultInjection, DelayedFramesKeepTheirOrder) {
    auto a = RawClient();
    auto b = RawClient();
    Sim().SetFrameDelay(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    for (std::uint8_t i = 0; i < 10; ++i) {
        a->SendFrame(0x321, {i});
    }
    for (std::uint8_t i = 0; i < 10; ++i) {
        auto frame = b->NextFrame(0x321);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data[0], i);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    Sim().SetFrameDelay(std::chrono::milliseconds(0));
    // An SDO answer comes late too (request and response each delayed) but arrives.
    Sim().SetFrameDelay(std::chrono::milliseconds(100));
    EXPECT_TRUE(a->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_F(FaultInjection, DroppedFramesVanishForEveryone) {
    // Only this test's frames may be on the bus while frames are dropped. Start has put
    // the boot-up message through already; the heartbeat is switched off (pre-operational,
    // the node sends nothing else), and a marker that b receives shows that nothing sent
    // before it is still on its way.
    Node(5).WriteUnsigned(0x1017, 0, 0);
    auto a = RawClient();
    auto b = RawClient();
    a->SendFrame(0x300, {});
    ASSERT_TRUE(b->NextFrame(0x300));
    const auto dropped_before = Sim().FramesDropped();
    Sim().DropNextFrames(2);
    a->SendFrame(0x301, {});
    a->SendFrame(0x302, {});
    a->SendFrame(0x303, {});
    auto first = b->NextBus(
        [](const BusMessage& m) { return m.kind == "frame" && m.id >= 0x301 && m.id <= 0x303; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 0x303u);
    EXPECT_EQ(Sim().FramesDropped(), dropped_before + 2);
    // A dropped SDO request is never answered.
    Sim().DropNextFrames(1);
    EXPECT_FALSE(a->Sdo(5, Bytes("40 00 10 00 00 00 00 00"), kQuiet));
    EXPECT_TRUE(a->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_F(FaultInjection, SilentNodeTimesOutOfflineNodeVanishes) {
    auto client = RawClient();
    Node(5).Write(0x1017, 0, {50, 0});
    Node(5).SetSilent(true);
    const auto requests = Node(5).SdoRequestsReceived();
    EXPECT_FALSE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00"), kQuiet));
    EXPECT_EQ(Node(5).SdoRequestsReceived(), requests + 1);  // it heard, it did not answer
    EXPECT_TRUE(client->NextFrame(0x705));                   // and still beats
    Node(5).SetSilent(false);
    EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));

    Node(5).SetOffline(true);
    while (client->Next(std::chrono::milliseconds(150))) {
        // what was on its way before the node went offline
    }
    EXPECT_FALSE(client->NextFrame(0x705, kQuiet));
    // The bus delivers one frame after the other, to every node and client: once another
    // client has the frame sent after the start command, the node had the command.
    auto witness = RawClient();
    client->SendFrame(0x000, {0x01, 0x05});
    client->SendFrame(0x321, {});
    ASSERT_TRUE(witness->NextFrame(0x321));
    Node(5).SetOffline(false);  // back: boots again, the start command was never heard
    auto boot = client->NextFrame(0x705);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->data, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(Node(5).State(), sim::NmtState::kPreOperational);
}

TEST_F(FaultInjection, StopAndStartAgain) {
    auto client = RawClient();
    const std::uint16_t port = Sim().Port();
    Sim().Stop();
    Sim().Stop();  // idempotent
    EXPECT_FALSE(Sim().Running());
    EXPECT_EQ(Sim().Port(), 0);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(Sim().ClientsConnected(), 0u);
    sim_->Start();
    EXPECT_NE(Sim().Port(), 0);
    (void)port;
    auto again = RawClient();
    EXPECT_TRUE(again->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
    EXPECT_THROW(sim_->Start(), sim::SimulatorError);
}

TEST_F(FaultInjection, StopFromACallbackIsRefusedNotADeadlock) {
    std::atomic<int> refused{0};
    Sim().AddFrameObserver([&](const sim::CanFrame&) {
        for (auto call : {&sim::Simulator::Stop, &sim::Simulator::Start}) {
            try {
                (sim_.get()->*call)();
            } catch (const sim::SimulatorError&) {
                ++refused;
            }
        }
    });
    Sim().InjectFrame(sim::CanFrame{0x100, false, false, 0, {}});
    EXPECT_TRUE(WaitUntil([&] { return refused.load() >= 2; }));
    EXPECT_TRUE(Sim().Running());
    EXPECT_THROW(Sim().InjectFrame(sim::CanFrame{0x800, false, false, 0, {}}), sim::SimulatorError);
    EXPECT_THROW(Sim().InjectFrame(sim::CanFrame{0x100, false, false, 9, {}}), sim::SimulatorError);
}

}  // namespace
}  // namespace sim_test
