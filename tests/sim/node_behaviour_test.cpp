// Node behaviour on the bus: boot-up, NMT, heartbeat, guarding, PDOs, SYNC, EMCY.

#include <gtest/gtest.h>

#include <thread>

#include "sim_fixture.h"

namespace sim_test {
namespace {

class NodeBehaviour : public SimFixture {
  protected:
    void SetUp() override {
        StartSim(TestOptions(), {5, 6});
        client_ = RawClient();
        client_->Send("< extensions >");
        EXPECT_EQ(client_->NextReply(), "< ok >");
    }
    void Nmt(std::uint8_t command, std::uint8_t node) {
        client_->SendFrame(0x000, {command, node});
    }

    std::unique_ptr<SocketcandClient> client_;
};

TEST_F(NodeBehaviour, BootUpAtStartThenPreOperational) {
    // Boot-up frames go out when the bus starts, before this test's client connected.
    std::vector<sim::CanFrame> seen;
    std::mutex mutex;
    sim_->Stop();
    sim_ = std::make_unique<sim::Simulator>(TestOptions());
    sim_->AddDefaultNode(9);
    sim_->AddFrameObserver([&](const sim::CanFrame& frame) {
        std::lock_guard lock(mutex);
        seen.push_back(frame);
    });
    sim_->Start();
    ASSERT_TRUE(Sim().WaitForFramesSeen(1, kWait));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.front().id, 0x709u);
        EXPECT_EQ(seen.front().dlc, 1);
        EXPECT_EQ(seen.front().data[0], 0x00);
    }
    EXPECT_EQ(Node(9).State(), sim::NmtState::kPreOperational);
    // A node added while the bus runs boots at once.
    sim_->AddDefaultNode(10);
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return std::any_of(seen.begin(), seen.end(),
                           [](const sim::CanFrame& f) { return f.id == 0x70A && f.data[0] == 0; });
    }));
}

TEST_F(NodeBehaviour, StartAndAddNodeReturnOnceTheBootUpMessagesWentThroughTheBus) {
    // A slow observer holds every frame up on the bus thread, so that boot-up messages
    // still on their way when Start returns would be seen here.
    sim_->Stop();
    sim_ = std::make_unique<sim::Simulator>(TestOptions());
    for (std::uint8_t id : {9, 10, 11}) {
        sim_->AddDefaultNode(id);
    }
    sim_->AddFrameObserver(
        [](const sim::CanFrame&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    sim_->Start();
    EXPECT_GE(Sim().FramesSeen(), 3u);
    const auto before = Sim().FramesSeen();
    sim_->AddDefaultNode(12);
    EXPECT_GE(Sim().FramesSeen(), before + 1);
}

TEST_F(NodeBehaviour, NmtCommandsAndHeartbeat) {
    Node(5).Write(0x1017, 0, {50, 0});  // 50 ms heartbeat for this test
    struct Step {
        std::uint8_t command, target;
        sim::NmtState five, six;
    };
    const Step steps[] = {
        {0x01, 5, sim::NmtState::kOperational, sim::NmtState::kPreOperational},
        {0x02, 0, sim::NmtState::kStopped, sim::NmtState::kStopped},
        {0x80, 6, sim::NmtState::kStopped, sim::NmtState::kPreOperational},
        {0x01, 0, sim::NmtState::kOperational, sim::NmtState::kOperational},
        {0x77, 5, sim::NmtState::kOperational, sim::NmtState::kOperational},  // unknown: ignored
    };
    for (const Step& step : steps) {
        Nmt(step.command, step.target);
        ASSERT_TRUE(WaitUntil([&] {
            return Node(5).State() == step.five && Node(6).State() == step.six;
        })) << "command "
            << int(step.command);
        // The heartbeat reports the state.
        auto beat = client_->NextBus([&](const BusMessage& m) {
            return m.kind == "frame" && m.id == 0x705 && m.data.size() == 1 &&
                   m.data[0] == static_cast<std::uint8_t>(step.five);
        });
        EXPECT_TRUE(beat) << "command " << int(step.command);
    }
    // Heartbeat 0 turns it off.
    Node(5).Write(0x1017, 0, {0, 0});
    const auto beats = Node(5).HeartbeatsSent();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_LE(Node(5).HeartbeatsSent(), beats + 1);
}

TEST_F(NodeBehaviour, ResetNodeRestoresDefaultsResetCommunicationOnlyItsArea) {
    Node(5).Write(0x1017, 0, {0xF4, 0x01});
    Node(5).Write(0x6200, 1, {0x5A});
    Nmt(0x82, 5);  // reset communication
    auto boot = client_->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x705 && m.data == std::vector<std::uint8_t>{0};
    });
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->data, std::vector<std::uint8_t>{0x00});
    EXPECT_TRUE(WaitUntil([&] { return Node(5).ReadUnsigned(0x1017, 0) == 1000; }));
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x5Au);
    Nmt(0x81, 5);  // reset node
    boot = client_->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x705 && m.data == std::vector<std::uint8_t>{0};
    });
    ASSERT_TRUE(boot);
    EXPECT_TRUE(WaitUntil([&] { return Node(5).ReadUnsigned(0x6200, 1) == 0; }));
    EXPECT_EQ(Node(5).State(), sim::NmtState::kPreOperational);
}

TEST_F(NodeBehaviour, NodeGuardingTogglesFromZero) {
    Node(5).Write(0x1017, 0, {0, 0});  // no heartbeats in between
    for (std::uint8_t expected : {0x7F, 0xFF, 0x7F}) {
        client_->Send("< sendrtr 705 1 >");
        // (skipping the boot-up message, should it still be on its way)
        auto reply = client_->NextBus([](const BusMessage& m) {
            return m.kind == "frame" && m.id == 0x705 && m.data != std::vector<std::uint8_t>{0};
        });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->data, std::vector<std::uint8_t>{expected});
    }
}

TEST_F(NodeBehaviour, TpdoByEventTimerOnlyWhenOperational) {
    Node(5).SetInputsChanging(false);
    Node(5).Write(0x6000, 1, {0xA5});
    Node(5).WriteSigned(0x6401, 1, -2);
    Node(5).WriteSigned(0x6401, 2, 0x1234);
    Node(5).Write(0x1800, 5, {20, 0});  // event timer 20 ms
    EXPECT_FALSE(client_->NextFrame(0x185, kQuiet)) << "TPDO while pre-operational";
    Nmt(0x01, 5);
    auto pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(HexText(pdo->data), "A5 FE FF 34 12");
    EXPECT_TRUE(client_->NextFrame(0x185));  // and again
    // Inputs move on their own while changing.
    Node(5).SetInputsChanging(true);
    EXPECT_TRUE(client_->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x185 && m.data[0] != 0xA5;
    }));
}

TEST_F(NodeBehaviour, TpdoBySyncAndByRemoteRequest) {
    Node(5).SetInputsChanging(false);
    Node(5).Write(0x6000, 1, {0x3C});
    Node(5).Write(0x1800, 2, {2});     // every 2nd SYNC
    Node(5).Write(0x1800, 5, {0, 0});  // no event timer
    Nmt(0x01, 5);
    client_->SendFrame(0x080, {});
    EXPECT_FALSE(client_->NextFrame(0x185, kQuiet));
    client_->SendFrame(0x080, {});
    auto pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(pdo->data[0], 0x3C);
    // RTR-only (253): a remote frame on the TPDO's COB-ID asks for it.
    Node(5).Write(0x1800, 2, {253});
    client_->SendFrame(0x080, {});
    client_->SendFrame(0x080, {});
    EXPECT_FALSE(client_->NextFrame(0x185, kQuiet));
    client_->Send("< sendrtr 185 5 >");
    pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(pdo->data.size(), 5u);
    // No RTR allowed (bit 30 of the COB-ID): ignored.
    Node(5).Write(0x1800, 1, {0x85, 0x01, 0x00, 0x40});
    client_->Send("< sendrtr 185 5 >");
    EXPECT_FALSE(client_->NextFrame(0x185, kQuiet));
}

TEST_F(NodeBehaviour, RpdoIsWrittenIntoTheDictionary) {
    client_->SendFrame(0x205, {0x11, 0x22});
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0u) << "RPDO taken while pre-operational";
    Nmt(0x01, 5);
    ASSERT_TRUE(WaitUntil([&] { return Node(5).State() == sim::NmtState::kOperational; }));
    client_->SendFrame(0x205, {0x11, 0x22});
    ASSERT_TRUE(WaitUntil([&] { return Node(5).ReadUnsigned(0x6200, 2) == 0x22; }));
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x11u);
    EXPECT_EQ(Node(6).ReadUnsigned(0x6200, 1), 0u);  // not node 6's PDO
    // Too short for its mapping: not processed, EMCY 8210.
    client_->SendFrame(0x205, {0x99});
    auto emcy = client_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(emcy->data[0], 0x10);
    EXPECT_EQ(emcy->data[1], 0x82);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x11u);
    // Synchronous RPDO: takes effect at the next SYNC.
    Node(5).Write(0x1400, 2, {1});
    client_->SendFrame(0x205, {0x33, 0x44});
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x11u);
    client_->SendFrame(0x080, {});
    EXPECT_TRUE(WaitUntil([&] { return Node(5).ReadUnsigned(0x6200, 1) == 0x33; }));
}

TEST_F(NodeBehaviour, EmergencyOnDemandAndFromTheMonitoredObject) {
    Node(5).TriggerEmergency(0x4210, {1, 2, 3, 4, 5});
    auto emcy = client_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "10 42 09 01 02 03 04 05");  // temperature + generic
    EXPECT_EQ(Node(5).ReadUnsigned(0x1001, 0), 0x09u);
    EXPECT_EQ(Node(5).ReadUnsigned(0x1003, 0), 1u);
    EXPECT_EQ(Node(5).ReadUnsigned(0x1003, 1), 0x4210u);
    Node(5).ClearEmergency();
    emcy = client_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "00 00 00 00 00 00 00 00");

    // Load current over 1000 mA, written over SDO: response first, then EMCY 2310.
    auto response = client_->Sdo(5, Bytes("2B 00 21 00 DC 05 00 00"));  // 1500
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)[0], 0x60);
    emcy = client_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "10 23 03 00 00 00 00 00");
    // Still over: no second EMCY. Back under: error reset.
    Node(5).WriteUnsigned(0x2100, 0, 1200);
    Node(5).WriteUnsigned(0x2100, 0, 900);
    emcy = client_->NextFrame(0x085);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(HexText(emcy->data), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Node(5).EmergenciesSent(), 4u);
    // Clearing the history over SDO; only 0 may be written.
    EXPECT_EQ(HexText(*client_->Sdo(5, Bytes("2F 03 10 00 01 00 00 00"))),
              "80 03 10 00 30 00 09 06");
    EXPECT_EQ(HexText(*client_->Sdo(5, Bytes("2F 03 10 00 00 00 00 00"))),
              "60 03 10 00 00 00 00 00");
    EXPECT_EQ(Node(5).ReadUnsigned(0x1003, 1), 0u);
    // A stopped node sends no EMCY.
    Nmt(0x02, 5);
    ASSERT_TRUE(WaitUntil([&] { return Node(5).State() == sim::NmtState::kStopped; }));
    Node(5).TriggerEmergency(0x5000);
    EXPECT_FALSE(client_->NextFrame(0x085, kQuiet));
}

TEST_F(NodeBehaviour, PdoMappingIsValidatedWhenWrittenOverSdo) {
    const std::pair<const char*, const char*> script[] = {
        {"23 00 18 01 85 01 00 80", "60 00 18 01 00 00 00 00"},  // TPDO1 invalid
        {"2F 00 1A 00 00 00 00 00", "60 00 1A 00 00 00 00 00"},  // mapping off
        {"23 00 1A 04 08 01 00 10", "80 00 1A 04 00 00 02 06"},  // 1000:01 does not exist
        {"23 00 1A 04 08 00 08 10", "80 00 1A 04 41 00 04 06"},  // 1008 is not mappable
        {"23 00 1A 04 20 00 00 21", "80 00 1A 04 41 00 04 06"},  // 32 bits of a U16
        {"23 00 1A 04 10 00 00 21", "60 00 1A 04 00 00 00 00"},  // 2100, 16 bits
        {"2F 00 1A 00 04 00 00 00", "60 00 1A 00 00 00 00 00"},  // 56 bits in all
        {"2F 00 1A 00 00 00 00 00", "60 00 1A 00 00 00 00 00"},
        {"23 00 1A 05 10 01 01 64", "60 00 1A 05 00 00 00 00"},
        {"2F 00 1A 00 05 00 00 00", "80 00 1A 00 42 00 04 06"},  // 72 bits: too long
        {"2F 00 1A 00 04 00 00 00", "60 00 1A 00 00 00 00 00"},
        {"23 00 18 01 85 01 00 00", "60 00 18 01 00 00 00 00"},  // valid again
    };
    for (const auto& [request, response] : script) {
        auto got = client_->Sdo(5, Bytes(request));
        ASSERT_TRUE(got) << request;
        EXPECT_EQ(HexText(*got), response) << request;
    }
    // The accepted mapping is what the TPDO sends: 7 bytes with the load current last.
    Node(5).WriteUnsigned(0x2100, 0, 0x0321);
    Nmt(0x01, 5);
    auto pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    ASSERT_EQ(pdo->data.size(), 7u);
    EXPECT_EQ(pdo->data[5], 0x21);
    EXPECT_EQ(pdo->data[6], 0x03);
}

}  // namespace
}  // namespace sim_test
