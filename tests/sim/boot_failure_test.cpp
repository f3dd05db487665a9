// The failures a boot master meets, as a client sees them on the bus: a node that is
// another device, one without heartbeat or boot-up, one that refuses a configuration
// write, one already operational, one whose heartbeat stops after its start.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "sim_fixture.h"

namespace sim_test {
namespace {

class BootFailure : public SimFixture {
  protected:
    // Nodes 5 and 6, set up by `configure` before the simulator starts, each with a
    // heartbeat every 50 ms so that a missing one shows quickly.
    void StartWith(const std::function<void(sim::Simulator&)>& configure) {
        sim::SimulatorOptions options = TestOptions();
        options.log = [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
            log_added_.notify_all();
        };
        sim_ = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t id : {5, 6}) {
            sim_->AddDefaultNode(id).WriteUnsigned(0x1017, 0, 50);
        }
        configure(*sim_);
        sim_->Start();
    }

    // The next heartbeat (or boot-up message) of `node`, skipping everything else.
    static std::optional<BusMessage> NextHeartbeat(SocketcandClient& client, std::uint8_t node,
                                                   std::chrono::milliseconds timeout = kWait) {
        return client.NextFrame(0x700u + node, timeout);
    }

    // An expedited SDO upload of an integer: the value, or nullopt (and a failure).
    static std::optional<std::uint32_t> Upload(SocketcandClient& client, std::uint8_t node,
                                               std::uint16_t index, std::uint8_t sub) {
        auto response = client.Sdo(node, {0x40, static_cast<std::uint8_t>(index),
                                          static_cast<std::uint8_t>(index >> 8), sub, 0, 0, 0, 0});
        if (!response || response->size() != 8 || ((*response)[0] & 0xE3) != 0x43) {
            ADD_FAILURE() << "no expedited upload answer: "
                          << (response ? HexText(*response) : std::string("none"));
            return std::nullopt;
        }
        const std::size_t size = 4 - (((*response)[0] >> 2) & 3);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= std::uint32_t{(*response)[4 + i]} << (8 * i);
        }
        return value;
    }
};

TEST_F(BootFailure, AnotherDeviceIsWhatItSaysOverSdoAndLss) {
    struct Case {
        const char* text;  // as --identity takes it after "5:"
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"device-type=0x00020192", 0x1000, 0, 0x00020192},
        {"vendor=0x1234", 0x1018, 1, 0x1234},
        {"product=0x402", 0x1018, 2, 0x402},
        {"revision=0x20001", 0x1018, 3, 0x20001},
        {"serial=7", 0x1018, 4, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StartWith([&](sim::Simulator& simulator) {
            simulator.GetNode(5).SetDeviceIdentity(sim::ParseDeviceIdentity(c.text));
        });
        auto client = RawClient();
        EXPECT_EQ(Upload(*client, 5, c.index, c.sub), c.value);
        // Read-only to a client, as a device's identity is.
        auto refused = client->Sdo(5, {0x23, static_cast<std::uint8_t>(c.index),
                                       static_cast<std::uint8_t>(c.index >> 8), c.sub, 1, 0, 0, 0});
        ASSERT_TRUE(refused);
        EXPECT_EQ(HexText(*refused).substr(0, 2), "80");
        EXPECT_EQ(HexText(*refused).substr(12), "02 00 01 06");  // 0x06010002
        // A reset node keeps what the device is; the other node keeps its own.
        client->SendFrame(0x000, {0x81, 0x05});
        ASSERT_TRUE(NextHeartbeat(*client, 5));
        EXPECT_EQ(Upload(*client, 5, c.index, c.sub), c.value);
        EXPECT_NE(Upload(*client, 6, c.index, c.sub), c.value);
        Sim().Stop();
    }
    // LSS addresses the node by what it says it is.
    StartWith([](sim::Simulator& simulator) {
        simulator.GetNode(5).SetDeviceIdentity(sim::ParseDeviceIdentity("vendor=0x1234,serial=7"));
    });
    EXPECT_EQ(Node(5).Identity().vendor_id, 0x1234u);
    EXPECT_EQ(Node(5).Identity().serial, 7u);
    EXPECT_EQ(Node(5).Identity().product_code, sim::kBuiltInProductCode);
    EXPECT_TRUE(Sim().FindNodeByIdentity(Node(5).Identity()));
    // A device swapped while the simulator runs: the fault of the same name.
    auto client = RawClient();
    client->Send("< fault identity=6 product=0x999 >");
    EXPECT_EQ(client->NextReply(), "< ok >");
    EXPECT_EQ(Upload(*client, 6, 0x1018, 2), 0x999u);
    EXPECT_EQ(Upload(*client, 6, 0x1018, 1), sim::kBuiltInVendorId);
}

TEST_F(BootFailure, IdentityStaysWhenLssGivesTheNodeAnotherId) {
    StartWith([](sim::Simulator& simulator) {
        simulator.GetNode(5).SetDeviceIdentity(sim::ParseDeviceIdentity("device-type=0x20192"));
    });
    auto client = RawClient();
    // Only node 5 in configuration: selected by its identity (which LSS takes from 0x1018).
    const sim::LssIdentity identity = Node(5).Identity();
    const auto selective = [&](std::uint8_t cs, std::uint32_t value) {
        client->SendFrame(
            0x7E5, {cs, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24),
                    0, 0, 0});
    };
    selective(0x40, identity.vendor_id);
    selective(0x41, identity.product_code);
    selective(0x42, identity.revision);
    selective(0x43, identity.serial);
    ASSERT_TRUE(client->NextFrame(0x7E4));
    client->SendFrame(0x7E5, {0x11, 0x0A, 0, 0, 0, 0, 0, 0});  // node id 10
    ASSERT_TRUE(client->NextFrame(0x7E4));
    client->SendFrame(0x000, {0x82, 0x05});  // reset communication: the new id takes
    ASSERT_TRUE(client->NextFrame(0x70A));
    EXPECT_EQ(Upload(*client, 0x0A, 0x1000, 0), 0x00020192u);
}

TEST_F(BootFailure, NoHeartbeatNorBootUpButSdoAnswers) {
    // Shared with the observer, which runs on the bus thread until the simulator stops.
    struct Seen {
        std::mutex mutex;
        std::vector<std::uint32_t> ids;
    };
    const auto seen = std::make_shared<Seen>();
    StartWith([seen](sim::Simulator& simulator) {
        simulator.GetNode(5).SetHeartbeatSuppressed(true);
        simulator.AddFrameObserver([seen](const sim::CanFrame& frame) {
            std::lock_guard lock(seen->mutex);
            seen->ids.push_back(frame.id);
        });
    });
    {
        // Start returns once the boot-up messages are through: node 6's, not node 5's.
        std::lock_guard lock(seen->mutex);
        EXPECT_NE(std::find(seen->ids.begin(), seen->ids.end(), 0x706u), seen->ids.end());
        EXPECT_EQ(std::find(seen->ids.begin(), seen->ids.end(), 0x705u), seen->ids.end());
    }
    auto client = RawClient();
    EXPECT_TRUE(NextHeartbeat(*client, 6));
    EXPECT_FALSE(NextHeartbeat(*client, 5, kQuiet));
    EXPECT_EQ(Upload(*client, 5, 0x1000, 0), 0x00030191u);  // past the identity check
    client->SendFrame(0x000, {0x82, 0x05});                 // reset communication: no boot-up
    EXPECT_FALSE(NextHeartbeat(*client, 5, kQuiet));
    EXPECT_EQ(Node(5).HeartbeatsSent(), 0u);

    // The fault of the same name at run time, and its end.
    Sim().ApplyFault(sim::ParseFault("no-heartbeat=5,off"));
    auto beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});
    Sim().ApplyFault(sim::ParseFault("no-heartbeat=6"));
    while (client->Next(std::chrono::milliseconds(100))) {
        // what node 6 sent before
    }
    EXPECT_FALSE(NextHeartbeat(*client, 6, kQuiet));
    EXPECT_TRUE(client->Sdo(6, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_F(BootFailure, RefusedWriteIsAnsweredWithItsAbort) {
    StartWith([](sim::Simulator&) {});
    auto client = RawClient();
    const auto write_1017 = Bytes("2B 17 10 00 C8 00 00 00");  // heartbeat 200 ms
    Sim().ApplyFault(sim::ParseFault("refuse-write=5,index=1017,sub=0,abort=08000021"));
    auto refused = client->Sdo(5, write_1017);
    ASSERT_TRUE(refused);
    EXPECT_EQ(HexText(*refused), "80 17 10 00 21 00 00 08");
    EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 50u);  // nothing written
    // Reading it, other objects, other nodes: all as before.
    EXPECT_EQ(Upload(*client, 5, 0x1017, 0).value_or(0), 50u);
    EXPECT_EQ(HexText(*client->Sdo(5, Bytes("2B 00 21 00 64 00 00 00"))).substr(0, 2), "60");
    EXPECT_EQ(HexText(*client->Sdo(6, write_1017)).substr(0, 2), "60");

    // A whole index, with the default abort, at the initiate of a segmented download too.
    Sim().ApplyFault(sim::ParseFault("refuse-write=5,index=2000"));
    auto segmented = client->Sdo(5, Bytes("21 00 20 00 10 00 00 00"));  // 16 bytes follow
    ASSERT_TRUE(segmented);
    EXPECT_EQ(HexText(*segmented), "80 00 20 00 20 00 00 08");
    // A write the node refuses anyway keeps its own abort.
    Sim().ApplyFault(sim::ParseFault("refuse-write=5,index=1000"));
    EXPECT_EQ(HexText(*client->Sdo(5, Bytes("23 00 10 00 01 00 00 00"))),
              "80 00 10 00 02 00 01 06");

    // Ended, the write goes through; one refusal's end leaves another in force.
    Sim().ApplyFault(sim::ParseFault("refuse-write=5,index=1017,sub=0,off"));
    EXPECT_EQ(HexText(*client->Sdo(5, write_1017)), "60 17 10 00 00 00 00 00");
    EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 200u);
    EXPECT_EQ(HexText(*client->Sdo(5, Bytes("21 00 20 00 10 00 00 00"))).substr(0, 2), "80");
    Sim().ApplyFault(sim::ParseFault("clear"));
    EXPECT_EQ(HexText(*client->Sdo(5, Bytes("21 00 20 00 10 00 00 00"))).substr(0, 2), "60");

    // An object the node lacks is refused in words, by the API and by the bridge.
    try {
        Sim().ApplyFault(sim::ParseFault("refuse-write=5,index=9999,sub=1"));
        ADD_FAILURE() << "accepted";
    } catch (const sim::SimulatorError& error) {
        EXPECT_STREQ(error.what(),
                     "fault refuse-write=5,index=9999,sub=1: node 5 has no object "
                     "9999sub1");
    }
    EXPECT_THROW(Node(5).RefuseWrites(0x1017, 3), sim::ObjectAccessError);
    client->Send("< fault refuse-write=6,index=9999 >");
    EXPECT_EQ(client->NextReply(),
              "< error fault refuse-write=6,index=9999: node 6 has no object 9999 >");
}

TEST_F(BootFailure, OperationalAtStartAndAtRunTime) {
    StartWith([](sim::Simulator& simulator) {
        simulator.GetNode(5).SetStartState(sim::NmtState::kOperational);
    });
    EXPECT_EQ(Node(5).State(), sim::NmtState::kOperational);
    EXPECT_EQ(Node(6).State(), sim::NmtState::kPreOperational);
    auto client = RawClient();
    auto beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x05});
    EXPECT_TRUE(client->NextFrame(0x185));  // its TPDO runs: it really is operational
    // A reset brings it to pre-operational, as any node.
    client->SendFrame(0x000, {0x82, 0x05});
    ASSERT_TRUE(client->NextBus([](const BusMessage& m) {  // heartbeats before it skipped
        return m.kind == "frame" && m.id == 0x705 && m.data == std::vector<std::uint8_t>{0x00};
    }));
    beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});

    // Node 6 starts itself while the simulator runs: no NMT command on the bus.
    client->Send("< fault operational=6 >");
    EXPECT_EQ(client->NextReply(), "< ok >");
    EXPECT_TRUE(client->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x706 && m.data == std::vector<std::uint8_t>{0x05};
    }));
    EXPECT_THROW(Node(6).SetStartState(sim::NmtState::kStopped), sim::SimulatorError);
}

TEST_F(BootFailure, HeartbeatStopsAfterTheStartAndSdoGoesOn) {
    StartWith([](sim::Simulator&) {});
    auto client = RawClient();
    Sim().ApplyFault(sim::ParseFault("heartbeat-stops=5,after-start=0.3"));
    auto beat = NextHeartbeat(*client, 5);  // pre-operational: it beats
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});

    client->SendFrame(0x000, {0x01, 0x05});
    const auto started = std::chrono::steady_clock::now();
    // Operational heartbeats for 0.3 s, then none: the heartbeats seen end well before the
    // deadline, however slow the machine.
    int operational = 0;
    const auto deadline = started + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto next = NextHeartbeat(*client, 5, kQuiet);
        if (!next) {
            break;
        }
        operational += next->data == std::vector<std::uint8_t>{0x05} ? 1 : 0;
    }
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the heartbeat went on";
    EXPECT_GE(operational, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(Node(5).State(), sim::NmtState::kOperational);
    EXPECT_EQ(Upload(*client, 5, 0x1000, 0), 0x00030191u);
    EXPECT_TRUE(NextHeartbeat(*client, 6));  // the other node beats on

    // Given again, it acts from the next start: the stopped heartbeat resumes until then.
    Sim().ApplyFault(sim::ParseFault("heartbeat-stops=5"));
    beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x05});
    // A reset brings it back too, pre-operational; at 0 s no operational heartbeat goes
    // out at all.
    client->SendFrame(0x000, {0x81, 0x05});
    ASSERT_TRUE(client->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x705 && m.data == std::vector<std::uint8_t>{0x00};
    }));
    beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});
    Node(5).WriteUnsigned(0x1017, 0, 50);  // reset node restored its 1000 ms
    client->SendFrame(0x000, {0x01, 0x05});
    EXPECT_FALSE(client->NextBus(
        [](const BusMessage& m) {
            return m.kind == "frame" && m.id == 0x705 && m.data == std::vector<std::uint8_t>{0x05};
        },
        kQuiet));
    // Ended, it beats again, operational.
    Sim().ApplyFault(sim::ParseFault("heartbeat-stops=5,off"));
    beat = NextHeartbeat(*client, 5);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x05});
}

}  // namespace
}  // namespace sim_test
