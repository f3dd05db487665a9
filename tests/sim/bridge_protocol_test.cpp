// The stock socketcand protocol as clients see it: handshake, modes, errors, frames between
// clients, one bus order, and the robustness of the server against awkward clients.

#include <gtest/gtest.h>

#include <thread>

#include "sim_fixture.h"
#include "tavikcan/net/tcp.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace sim_test {
namespace {

// A client whose kernel receive buffer is capped at a few KiB (SO_RCVBUF), for a client
// that stops reading: what the bridge sends it then stops sooner.
std::unique_ptr<SocketcandClient> ClientWithSmallReceiveBuffer(std::uint16_t port) {
    tavikcan::net::Socket socket =
        tavikcan::net::ConnectTcp(tavikcan::net::Ipv4{127, 0, 0, 1}, port);
    const int bytes = 4096;
#ifdef _WIN32
    const int set = setsockopt(static_cast<SOCKET>(socket.Native()), SOL_SOCKET, SO_RCVBUF,
                               reinterpret_cast<const char*>(&bytes), sizeof bytes);
#else
    const int set = setsockopt(socket.Native(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
#endif
    EXPECT_EQ(set, 0) << "SO_RCVBUF refused";
    return std::make_unique<SocketcandClient>(std::move(socket));
}

class BridgeProtocol : public SimFixture {
  protected:
    void SetUp() override { StartSim(TestOptions(), {}); }
};

TEST_F(BridgeProtocol, HandshakeModesAndStockErrors) {
    SocketcandClient client(Sim().Port());
    EXPECT_EQ(client.Next(), "< hi >");
    // Before a bus is open only `open` is understood.
    for (const char* command : {"< echo >", "< rawmode >"}) {
        client.Send(command);
        EXPECT_EQ(client.NextReply(), "< error unknown command >") << command;
    }
    client.Send("< open can0 >");
    EXPECT_EQ(client.NextReply(), "< ok >");
    // Script of command -> reply after open (BCM is the mode after open).
    const std::pair<const char*, const char*> script[] = {
        {"< echo >", "< echo >"},
        {"< bcmmode >", "< error unknown command >"},  // already in that mode
        {"< rawmode >", "< ok >"},
        {"< rawmode >", "< error unknown command >"},
        {"< echo >", "< echo >"},
        {"< controlmode >", "< ok >"},
        {"< isotpmode >", "< ok >"},
        {"< bcmmode >", "< ok >"},
        {"< open can0 >", "< error unknown command >"},
        {"< frobnicate 1 2 >", "< error unknown command >"},
        {"< >", "< error unknown command >"},
        {"< send 123 9 >", "< error malformed command >"},
        {"< rawmode >", "< ok >"},
    };
    for (const auto& [command, reply] : script) {
        client.Send(command);
        EXPECT_EQ(client.NextReply(), reply) << command;
    }
}

TEST_F(BridgeProtocol, WrongBusIsRefusedAndTheConnectionClosed) {
    SocketcandClient client(Sim().Port());
    EXPECT_EQ(client.Next(), "< hi >");
    client.Send("< open can9 >");
    EXPECT_EQ(client.NextReply(), "< error could not open bus >");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(Sim().WaitForClients(0, kWait));
}

TEST_F(BridgeProtocol, FramesReachEveryOtherRawClientButNotTheSender) {
    auto a = RawClient();
    auto b = RawClient();
    SocketcandClient bcm(Sim().Port());  // open but in BCM mode: receives no raw frames
    EXPECT_EQ(bcm.Next(), "< hi >");
    bcm.Send("< open can0 >");
    EXPECT_EQ(bcm.NextReply(), "< ok >");
    ASSERT_TRUE(Sim().WaitForClients(3, kWait));

    const auto seen_before = Sim().FramesSeen();
    a->Send("< send 123 3 1 a2 FF >");
    bcm.Send("< send 1FFFFFFF 0 >");  // BCM `send` puts a frame on the bus too
    auto first = b->NextFrame(0x123);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id_text, "123");
    EXPECT_EQ(first->data, (std::vector<std::uint8_t>{0x01, 0xA2, 0xFF}));
    auto second = b->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id_text, "1FFFFFFF");
    EXPECT_TRUE(second->data.empty());
    // Only the BCM frame reaches the raw sender; its own frame never comes back.
    auto at_a = a->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
    ASSERT_TRUE(at_a);
    EXPECT_EQ(at_a->id, 0x1FFFFFFFu);
    EXPECT_FALSE(a->NextFrame(0x123, kQuiet));
    EXPECT_FALSE(bcm.Next(kQuiet));
    EXPECT_TRUE(Sim().WaitForFramesSeen(seen_before + 2, kWait));
}

TEST_F(BridgeProtocol, AllReceiversSeeOneOrder) {
    auto a = RawClient();
    auto b = RawClient();
    auto c = RawClient();
    constexpr int kFrames = 200;
    // Two senders at once; the bus interleaves them, but everybody sees the same order.
    std::thread send_a([&] {
        for (int i = 0; i < kFrames; ++i) {
            a->SendFrame(0x100, {static_cast<std::uint8_t>(i)});
        }
    });
    std::thread send_b([&] {
        for (int i = 0; i < kFrames; ++i) {
            b->SendFrame(0x200, {static_cast<std::uint8_t>(i)});
        }
    });
    send_a.join();
    send_b.join();
    std::vector<std::string> order_c;
    std::vector<int> from_a_at_c, from_b_at_c;
    for (int i = 0; i < 2 * kFrames; ++i) {
        auto frame = c->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
        ASSERT_TRUE(frame) << "frame " << i;
        order_c.push_back(frame->id_text + ":" + std::to_string(frame->data[0]));
        (frame->id == 0x100 ? from_a_at_c : from_b_at_c).push_back(frame->data[0]);
    }
    // Each sender's frames keep their order ...
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(from_a_at_c[i], i & 0xFF);
        ASSERT_EQ(from_b_at_c[i], i & 0xFF);
    }
    // ... and the other receivers see the same interleaving (minus their own frames).
    std::vector<std::string> expected_at_a, expected_at_b;
    for (const std::string& entry : order_c) {
        (entry.rfind("100:", 0) == 0 ? expected_at_b : expected_at_a).push_back(entry);
    }
    for (auto& [client, expected] :
         {std::pair{a.get(), &expected_at_a}, std::pair{b.get(), &expected_at_b}}) {
        for (const std::string& entry : *expected) {
            auto frame = client->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->id_text + ":" + std::to_string(frame->data[0]), entry);
        }
    }
}

TEST_F(BridgeProtocol, SplitAndMergedCommandsAndNoise) {
    auto receiver = RawClient();
    SocketcandClient sender(Sim().Port());
    EXPECT_EQ(sender.Next(), "< hi >");
    // Handshake and two frames in one write, then a frame one byte per write.
    sender.Send("< open can0 >< rawmode >\r\n< send 001 1 01 >< send 002 1 02 >");
    EXPECT_EQ(sender.NextReply(), "< ok >");
    EXPECT_EQ(sender.NextReply(), "< ok >");
    for (char c : std::string("< send 003 2 03 04 >")) {
        sender.Send(std::string_view(&c, 1));
    }
    for (std::uint32_t id : {1u, 2u, 3u}) {
        auto frame = receiver->NextBus([](const BusMessage& m) { return m.kind == "frame"; });
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->id, id);
    }
}

TEST_F(BridgeProtocol, ClientVanishingMidMessageLeavesTheBridgeServing) {
    {
        SocketcandClient leaver(Sim().Port());
        EXPECT_TRUE(leaver.OpenRawMode());
        leaver.Send("< send 123 8 01 02");  // and gone
    }
    ASSERT_TRUE(Sim().WaitForClients(0, kWait));
    auto a = RawClient();
    auto b = RawClient();
    a->SendFrame(0x321, {0x55});
    EXPECT_TRUE(b->NextFrame(0x321));
}

TEST_F(BridgeProtocol, OverlongMessageClosesThatConnection) {
    SocketcandClient client(Sim().Port());
    EXPECT_EQ(client.Next(), "< hi >");
    client.Send("< open " + std::string(4000, 'x'));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(BridgeProtocol, RawModeOkIsWrittenAloneAndFramesAreHeldNotLost) {
    // Third-party clients read the reply with one recv and compare it exactly.
    auto sender = RawClient();
    SocketcandClient late(Sim().Port());
    EXPECT_EQ(late.Next(), "< hi >");
    late.Send("< open can0 >");
    EXPECT_EQ(late.NextReply(), "< ok >");
    late.Send("< rawmode >");
    // Frames sent right after the switch arrive after the reply, none lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 5; ++i) {
        sender->SendFrame(0x111, {static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(late.Next(), "< ok >");
    for (int i = 0; i < 5; ++i) {
        auto frame = late.NextFrame(0x111);
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(frame->data[0], i);
    }
}

TEST_F(BridgeProtocol, SlowClientIsDroppedWithoutStallingTheBus) {
    sim::SimulatorOptions options = TestOptions();
    options.client_output_limit = 256 * 1024;
    // Frames held back after `< ok >` count against the limit too; this flood is faster
    // than any CAN bus, so the hold-back is turned off to test the slow client alone.
    options.rawmode_holdback = std::chrono::milliseconds(0);
    sim_->Stop();
    StartSim(options, {});
    // The slow client never reads; once the kernel's buffers and its own queue are full
    // the bridge gives up on it, while a reading client gets every frame.
    auto slow = RawClient();
    auto reader = RawClient();
    auto sender = RawClient();
    std::atomic<long> received{0};
    std::thread drain([&] {
        while (auto frame =
                   reader->NextBus([](const BusMessage& m) { return m.kind == "frame"; })) {
            if (frame->id == 0x333) {
                return;
            }
            ++received;
        }
    });
    long sent = 0;
    while (!LogContains("too slow") && sent < 2000000) {
        for (int i = 0; i < 1000; ++i, ++sent) {
            sender->SendFrame(0x222, {1, 2, 3, 4, 5, 6, 7, 8});
        }
        // Paced by the reading client, as a real bus is paced by its bit rate.
        if (!WaitUntil([&] { return received.load() == sent; })) {
            ADD_FAILURE() << "the reading client stalled at " << received.load() << " of " << sent;
            break;
        }
    }
    sender->SendFrame(0x333, {});
    drain.join();
    EXPECT_TRUE(LogContains("too slow"));
    EXPECT_EQ(received.load(), sent) << "the reading client lost frames";
    EXPECT_TRUE(Sim().WaitForClients(2, kWait));
    // The close reaches the client behind the megabytes the kernels still hold for it.
    // Its receive window was shut for the whole flood, and the sending kernel's
    // zero-window probes back off meanwhile: once the client reads, the rest can take
    // seconds to follow (7 s seen in a tsan build under load).
    EXPECT_TRUE(slow->WaitClosed(std::chrono::seconds(60)));
}

TEST_F(BridgeProtocol, ClientThatNeverReadsItsRepliesIsDropped) {
    // Replies count against the output limit as frames do: commands sent by a client that
    // never reads the answers must not pile up in the bridge without end.
    sim::SimulatorOptions options = TestOptions();
    options.client_output_limit = 64 * 1024;
    sim_->Stop();
    StartSim(options, {});
    auto flooder = ClientWithSmallReceiveBuffer(Sim().Port());
    ASSERT_EQ(flooder->Next(), "< hi >");
    flooder->Send("< open can0 >");
    ASSERT_EQ(flooder->NextReply(), "< ok >");
    // The bridge writes each reply with a send of its own, and the replies fill its send
    // buffer (some 4 MiB on Linux loopback, which this client's small receive buffer does
    // not shrink) before they count against the limit. So the flood is of an unknown
    // command, whose reply is the longest the bridge has: three times fewer sends than
    // with `< echo >` (under Wine each is a request to the wineserver, which serves every
    // Wine process: that flood took most of a minute there). The command is not much
    // shorter than its reply, so that the replies to what one read of the bridge takes
    // in stay far below the limit: they pile up only once the buffers are full.
    const std::string command = "< frobnicate >";
    const std::string reply = "< error unknown command >";
    flooder->Send(command);
    ASSERT_EQ(flooder->NextReply(), reply);
    std::string burst;
    while (burst.size() < 32 * 1024) {
        burst += command;
    }
    // Replies for far more than the kernels' socket buffers and the limit together hold.
    constexpr std::size_t kBudget = 64 * 1024 * 1024;
    std::size_t replies = 0;
    const std::size_t per_burst = burst.size() / command.size();
    while (Sim().ClientsConnected() > 0 && replies * reply.size() < kBudget) {
        flooder->Send(burst);
        replies += per_burst;
    }
    EXPECT_TRUE(Sim().WaitForClients(0, kWait)) << replies << " commands sent";
    EXPECT_TRUE(flooder->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return LogContains("disconnected: too slow"); }));
    auto next = RawClient();  // the bridge serves on
    next->Send("< echo >");
    EXPECT_EQ(next->NextReply(), "< echo >");
}

TEST_F(BridgeProtocol, IdleConnectionsAreClosedAndLetRealClientsIn) {
    sim::SimulatorOptions options = TestOptions();
    options.bus_open_timeout = std::chrono::milliseconds(3000);
    sim_->Stop();
    StartSim(options, {});
    // A client that opened its bus in time, then says nothing for longer than that.
    auto real = RawClient();
    // Connections that never answer `< hi >` take every other slot: the next is refused.
    std::vector<std::unique_ptr<SocketcandClient>> idle;
    for (std::size_t i = 1; i < 64; ++i) {
        idle.push_back(std::make_unique<SocketcandClient>(Sim().Port()));
    }
    ASSERT_TRUE(Sim().WaitForClients(64, kWait));
    SocketcandClient refused(Sim().Port());
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return LogContains("64 clients already connected"); }));
    // Their time up, the idle ones are closed, and new clients get in again.
    ASSERT_TRUE(Sim().WaitForClients(1, kWait));
    for (auto& connection : idle) {
        EXPECT_EQ(connection->Next(), "< hi >");
        EXPECT_TRUE(connection->WaitClosed());
    }
    EXPECT_TRUE(WaitUntil([&] { return LogContains("has not opened a bus within 3000 ms"); }));
    auto late = RawClient();
    late->Send("< echo >");
    EXPECT_EQ(late->NextReply(), "< echo >");
    real->Send("< echo >");
    EXPECT_EQ(real->NextReply(), "< echo >");
    EXPECT_EQ(Sim().ClientsConnected(), 2u);
}

}  // namespace
}  // namespace sim_test
