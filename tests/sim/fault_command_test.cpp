// Faults at run time through the bridge's `< fault FAULT >` extension, each as a client on
// the bus sees its effect; and the API the faults are made of (muted node, SDO ignored,
// drop share, bus-off).

#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSdoRead1000 = "40 00 10 00 00 00 00 00";

class FaultCommand : public SimFixture {
  protected:
    void SetUp() override {
        StartSim(TestOptions(), {5, 6});
        // Only the test's own frames, and the heartbeats it asks for, are on the bus.
        Node(6).WriteUnsigned(0x1017, 0, 0);
        Node(5).WriteUnsigned(0x1017, 0, 0);
        watcher_ = RawClient();
        actor_ = RawClient();
    }

    // The fault command's answer to the client that gave it.
    std::string Fault(const std::string& text) {
        actor_->Send("< fault " + text + " >");
        return actor_->NextReply().value_or("(no answer)");
    }

    // Node 5 beats every 50 ms; true when the watcher sees a beat within `timeout`.
    bool Beats(std::chrono::milliseconds timeout = kWait) {
        return watcher_->NextFrame(0x705, timeout).has_value();
    }

    // Messages already on their way to the watcher, dropped.
    void Drain() {
        while (watcher_->Next(std::chrono::milliseconds(100))) {
        }
    }

    void ActorSendsAndWatcherSees(std::uint32_t id) {
        actor_->SendFrame(id, {});
        EXPECT_TRUE(watcher_->NextFrame(id)) << std::hex << id;
    }

    std::optional<BusMessage> NextError(std::chrono::milliseconds timeout = kWait) {
        return watcher_->NextBus([](const BusMessage& m) { return m.kind == "error"; }, timeout);
    }

    std::unique_ptr<SocketcandClient> watcher_;
    std::unique_ptr<SocketcandClient> actor_;
};

TEST_F(FaultCommand, SilentNodeSendsNothingAndCarriesOnWithoutBooting) {
    Node(5).WriteUnsigned(0x1017, 0, 50);
    ASSERT_TRUE(Beats());
    ASSERT_EQ(Fault("silent=5"), "< ok >");
    EXPECT_TRUE(Node(5).Muted());
    Drain();
    EXPECT_FALSE(Beats(kQuiet));
    EXPECT_FALSE(actor_->Sdo(5, Bytes(kSdoRead1000), kQuiet));
    // It still hears: the start command takes it to operational, and its TPDO would go.
    actor_->SendFrame(0x000, {0x01, 0x05});
    ASSERT_TRUE(WaitUntil([&] { return Node(5).State() == sim::NmtState::kOperational; }));
    EXPECT_FALSE(watcher_->NextFrame(0x185, kQuiet));

    ASSERT_EQ(Fault("silent=5,off"), "< ok >");
    auto beat = watcher_->NextFrame(0x705);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x05}) << "no boot-up: it carries on";
    EXPECT_TRUE(actor_->Sdo(5, Bytes(kSdoRead1000)));
}

TEST_F(FaultCommand, OfflineNodeVanishesAndBootsWhenBack) {
    Node(5).WriteUnsigned(0x1017, 0, 50);
    ASSERT_EQ(Fault("offline=5"), "< ok >");
    Drain();
    EXPECT_FALSE(Beats(kQuiet));
    ASSERT_EQ(Fault("offline=5,off"), "< ok >");
    auto boot = watcher_->NextFrame(0x705);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->data, std::vector<std::uint8_t>{0x00});
}

TEST_F(FaultCommand, NodeWithoutSdoKeepsBeatingAndSending) {
    Node(5).WriteUnsigned(0x1017, 0, 50);
    ASSERT_EQ(Fault("no-sdo=5"), "< ok >");
    const auto requests = Node(5).SdoRequestsReceived();
    EXPECT_FALSE(actor_->Sdo(5, Bytes(kSdoRead1000), kQuiet));
    EXPECT_EQ(Node(5).SdoRequestsReceived(), requests + 1);  // heard, not answered
    EXPECT_TRUE(Beats());
    Node(5).TriggerEmergency(0x1000);
    EXPECT_TRUE(watcher_->NextFrame(0x085));
    EXPECT_TRUE(actor_->Sdo(6, Bytes(kSdoRead1000))) << "only node 5 is affected";
    ASSERT_EQ(Fault("no-sdo=5,off"), "< ok >");
    EXPECT_TRUE(actor_->Sdo(5, Bytes(kSdoRead1000)));
}

TEST_F(FaultCommand, DroppedFramesByCountAndByShare) {
    ASSERT_EQ(Fault("drop=2"), "< ok >");
    for (std::uint8_t i = 1; i <= 3; ++i) {
        actor_->SendFrame(0x300 + i, {i});
    }
    auto first = watcher_->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 0x303u);

    // Half of them, evenly: the second, fourth, ...; then none after drop,off (given once
    // the four are gone: a fault acts on the frames the bus carries from then on).
    ASSERT_EQ(Fault("drop=50%"), "< ok >");
    const auto dropped = Sim().FramesDropped();
    for (std::uint8_t i = 1; i <= 8; ++i) {
        actor_->SendFrame(0x310, {i});
    }
    ASSERT_TRUE(WaitUntil([&] { return Sim().FramesDropped() == dropped + 4; }));
    ASSERT_EQ(Fault("drop,off"), "< ok >");
    actor_->SendFrame(0x311, {});
    std::vector<std::uint8_t> arrived;
    while (auto frame = watcher_->NextBus([](const BusMessage& m) { return m.kind == "frame"; })) {
        if (frame->id == 0x311) {
            break;
        }
        arrived.push_back(frame->data.at(0));
    }
    EXPECT_EQ(arrived, (std::vector<std::uint8_t>{1, 3, 5, 7}));

    // Given again, a drop fault replaces the one before: a count after a share drops only
    // its count.
    ASSERT_EQ(Fault("drop=100%"), "< ok >");
    ASSERT_EQ(Fault("drop=1"), "< ok >");
    actor_->SendFrame(0x312, {});
    actor_->SendFrame(0x313, {});
    auto after = watcher_->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, 0x313u);
}

TEST_F(FaultCommand, DelayedFramesArriveLateInOrderUntilTheDelayEnds) {
    ASSERT_EQ(Fault("delay=300,for=1"), "< ok >");
    const auto sent = Clock::now();
    actor_->SendFrame(0x320, {1});
    actor_->SendFrame(0x320, {2});
    auto a = watcher_->NextFrame(0x320);
    auto b = watcher_->NextFrame(0x320);
    ASSERT_TRUE(a && b);
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_EQ(a->data[0], 1);
    EXPECT_EQ(b->data[0], 2);
    ASSERT_TRUE(WaitForLog("fault: frame delay 0 ms"));  // for=1 ended it
    const auto later = Clock::now();
    actor_->SendFrame(0x321, {});
    EXPECT_TRUE(watcher_->NextFrame(0x321));
    EXPECT_LT(Clock::now() - later, std::chrono::milliseconds(300));
}

TEST_F(FaultCommand, EmergencyWithCodeRegisterAndData) {
    ASSERT_EQ(Fault("emcy=5,code=8130,register=11,data=01.02.03"), "< ok >");
    auto emcy = watcher_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "30 81 11 01 02 03 00 00");
    EXPECT_EQ(Node(5).ReadUnsigned(0x1001, 0), 0x11u);
    // Without a register the node's own: generic and current for a 23xx code.
    ASSERT_EQ(Fault("emcy=6 code=2310"), "< ok >");
    emcy = watcher_->NextFrame(0x086);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "10 23 03 00 00 00 00 00");
}

TEST_F(FaultCommand, ErrorFramesOnceLaterAndRepeated) {
    ASSERT_EQ(Fault("error=4"), "< ok >");
    auto error = NextError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0x4u);

    const auto given = Clock::now();
    ASSERT_EQ(Fault("error=bus-error,after=0.2"), "< ok >");
    error = NextError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0x80u);
    EXPECT_GE(Clock::now() - given, std::chrono::milliseconds(200));

    // At 0, 100, 200 and 300 ms: four, then no more.
    ASSERT_EQ(Fault("error=2,every=0.1,for=0.4"), "< ok >");
    for (int i = 0; i < 4; ++i) {
        error = NextError();
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(error->id, 0x2u);
    }
    EXPECT_FALSE(NextError(std::chrono::milliseconds(500)));
}

TEST_F(FaultCommand, BusOffCarriesNothingUntilTheHostAsks) {
    ASSERT_EQ(Fault("busoff,manual"), "< ok >");
    auto error = NextError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0x40u);
    EXPECT_TRUE(Sim().BusOff());
    actor_->SendFrame(0x330, {});
    EXPECT_FALSE(watcher_->NextFrame(0x330, kQuiet));
    EXPECT_FALSE(actor_->Sdo(5, Bytes(kSdoRead1000), kQuiet));
    Node(5).TriggerEmergency(0x1000);
    EXPECT_FALSE(watcher_->NextFrame(0x085, kQuiet));

    ASSERT_EQ(Fault("busoff,off"), "< ok >");
    error = NextError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0x100u);
    EXPECT_TRUE(actor_->Sdo(5, Bytes(kSdoRead1000)));
    ActorSendsAndWatcherSees(0x331);
}

TEST_F(FaultCommand, BusOffRecoversByItselfOrAfterItsTime) {
    // 128 x 11 bits at the default 500 kbit/s of the bridge's index: 2.8 ms.
    EXPECT_EQ(Sim().BusOffRecoveryTime(), std::chrono::microseconds(2816));
    ASSERT_EQ(Fault("busoff"), "< ok >");
    auto off = NextError();
    auto restarted = NextError();
    ASSERT_TRUE(off && restarted);
    EXPECT_EQ(off->id, 0x40u);
    EXPECT_EQ(restarted->id, 0x100u);

    const auto given = Clock::now();
    ASSERT_EQ(Fault("busoff,for=0.3"), "< ok >");
    ASSERT_TRUE(NextError());
    restarted = NextError();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->id, 0x100u);
    EXPECT_GE(Clock::now() - given, std::chrono::milliseconds(300));
    EXPECT_FALSE(Sim().BusOff());
}

TEST_F(FaultCommand, BridgeResetEndsBusOff) {
    ASSERT_EQ(Fault("busoff,manual"), "< ok >");
    ASSERT_TRUE(NextError());
    actor_->Send("< reset >");
    EXPECT_EQ(actor_->NextReply(), "< ok >");
    EXPECT_TRUE(actor_->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return !Sim().BusOff(); }));
    auto again = RawClient();
    EXPECT_TRUE(again->Sdo(5, Bytes(kSdoRead1000)));
}

TEST_F(FaultCommand, ForEndsAFaultAndALaterOneIsNotCutShort) {
    Node(5).WriteUnsigned(0x1017, 0, 50);
    ASSERT_EQ(Fault("silent=5,for=0.2"), "< ok >");
    ASSERT_EQ(Fault("silent=5,for=60"), "< ok >");  // given again: the first end is void
    ASSERT_TRUE(WaitForLog("fault: silent=5,for=60"));
    Drain();
    EXPECT_FALSE(Beats(std::chrono::milliseconds(500)));
    EXPECT_TRUE(Node(5).Muted());

    ASSERT_EQ(Fault("no-sdo=5,for=0.2"), "< ok >");
    EXPECT_TRUE(WaitUntil([&] { return !Node(5).IgnoringSdo(); }));
}

TEST_F(FaultCommand, AfterSchedulesAndClearCancelsAndEndsEverything) {
    Node(5).WriteUnsigned(0x1017, 0, 50);
    ASSERT_EQ(Fault("offline=6,after=0.2"), "< ok >");
    ASSERT_EQ(Fault("silent=5"), "< ok >");
    ASSERT_EQ(Fault("delay=200"), "< ok >");
    ASSERT_EQ(Fault("clear"), "< ok >");
    EXPECT_FALSE(Node(5).Muted());
    EXPECT_TRUE(Beats());
    const auto sent = Clock::now();
    actor_->SendFrame(0x340, {});
    EXPECT_TRUE(watcher_->NextFrame(0x340));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(200));
    // Faults run in the order of their times: once a later one has, the cancelled one
    // would have run too.
    ASSERT_EQ(Fault("error=8,after=0.4"), "< ok >");
    ASSERT_TRUE(NextError());
    EXPECT_FALSE(Node(6).Offline());

    const auto given = Clock::now();
    ASSERT_EQ(Fault("silent=5,after=0.3,for=0.3"), "< ok >");
    EXPECT_FALSE(Node(5).Muted());
    ASSERT_TRUE(WaitUntil([&] { return Node(5).Muted(); }));
    EXPECT_GE(Clock::now() - given, std::chrono::milliseconds(300));
    ASSERT_TRUE(WaitUntil([&] { return !Node(5).Muted(); }));
    EXPECT_GE(Clock::now() - given, std::chrono::milliseconds(600));
}

TEST_F(FaultCommand, RefusedFaultsAreAnsweredInWords) {
    const std::pair<const char*, const char*> script[] = {
        {"< fault >", "< error malformed command >"},
        {"< fault silent=9 >", "< error fault silent=9: there is no node 9 >"},
        {"< fault bogus >",
         "< error fault bogus: 'bogus' is no fault (silent, offline, no-sdo, no-heartbeat, "
         "heartbeat-stops, refuse-write, operational, identity, drop, delay, emcy, error, busoff, "
         "clear) >"},
        {"< fault drop=0 >",
         "< error fault drop=0: drop count 0 is out of range (1..4294967295) >"},
        {"< fault silent=5 off for=1 >",
         "< error fault silent=5,off,for=1: off ends a fault: it takes no other settings >"},
    };
    for (const auto& [command, reply] : script) {
        actor_->Send(command);
        EXPECT_EQ(actor_->NextReply(), reply) << command;
    }
    EXPECT_FALSE(Node(5).Muted());
}

// Before a client opened the bus the command is unknown, as every other one.
TEST_F(FaultCommand, OnlyAfterTheBusIsOpen) {
    SocketcandClient client(Sim().Port());
    EXPECT_EQ(client.Next(), "< hi >");
    client.Send("< fault silent=5 >");
    EXPECT_EQ(client.NextReply(), "< error unknown command >");
    EXPECT_FALSE(Node(5).Muted());
}

TEST_F(FaultCommand, ApiRefusesFaultsOnAStoppedSimulator) {
    Sim().Stop();
    EXPECT_THROW(Sim().ApplyFault(sim::ParseFault("delay=10")), sim::SimulatorError);
}

}  // namespace
}  // namespace sim_test
