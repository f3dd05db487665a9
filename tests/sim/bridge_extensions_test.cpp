// Our extensions: remote frames, the bridge's maintenance commands and the beacon.

#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "tavikcan/net/poll.h"
#include "tavikcan/net/udp.h"

namespace sim_test {
namespace {

class BridgeExtensions : public SimFixture {
  protected:
    // A new simulator for each test, so the configuration, reset code and last error start from
    // their defaults.
    void SetUp() override { StartSim(TestOptions(), {}); }
};

TEST_F(BridgeExtensions, RemoteFramesReachOnlyClientsThatAskedForExtensions) {
    auto stock = RawClient();
    auto extended = RawClient();
    auto sender = RawClient();
    // The setting belongs to this connection only. Waiting for the answer makes sure that it is in
    // force before the remote frame is sent.
    extended->Send("< extensions >");
    EXPECT_EQ(extended->NextReply(), "< ok >");
    sender->Send("< sendrtr 123 4 >");
    // Serves as a marker: that a frame did not arrive cannot be awaited, but once the later data
    // frame is there, an earlier remote frame would have been seen before it.
    sender->SendFrame(0x124, {0x01});  // a data frame after it, seen by both
    auto rtr = extended->NextBus([](const BusMessage& m) { return m.kind == "rtr"; });
    ASSERT_TRUE(rtr);
    EXPECT_EQ(rtr->id_text, "123");
    EXPECT_EQ(rtr->dlc, 4u);
    EXPECT_TRUE(extended->NextFrame(0x124));
    // The stock client sees the data frame first: the remote frame never reached it.
    auto first_at_stock = stock->Next();
    ASSERT_TRUE(first_at_stock);
    EXPECT_EQ(first_at_stock->rfind("< frame 124 ", 0), 0u) << *first_at_stock;
}

TEST_F(BridgeExtensions, MaintenanceQueriesAndMalformedCommands) {
    auto client = RawClient();
    // All commands go over one connection, so a malformed one must be answered without closing it.
    // The refused lines each break one rule, such as a value of 256 where a byte is expected, five
    // hardware address groups instead of six, or a length of 9. The accepted setip comes last and
    // shows that lower-case hex digits are allowed.
    const std::pair<const char*, const char*> script[] = {
        {"< getconfig >", "< config 0 2 >"},
        {"< getfirmware >", "< firmware 1 0 >"},
        {"< getlasterror >", "< lasterror 0 >"},
        {"< getresetcode >", "< resetcode 0 >"},
        {"< getbusload >", "< busload 0 0 0 >"},  // untimed: no bit rate, no load
        {"< getbusload 1 >", "< error malformed command >"},
        {"< getconfig 1 >", "< error malformed command >"},
        {"< setconfig 256 2 >", "< error malformed command >"},
        {"< setconfig 5 >", "< error malformed command >"},
        {"< setconfig 5 -1 >", "< error malformed command >"},
        {"< setip 10.0.0.256 00-1A-2B-3C-4D-5E >", "< error malformed command >"},
        {"< setip 10.0.0.5 00-1A-2B-3C-4D >", "< error malformed command >"},
        {"< sendrtr 123 9 >", "< error malformed command >"},
        {"< reset now >", "< error malformed command >"},
        {"< setip 10.0.0.5 00-1a-2b-3c-4d-5f >", "< ok >"},
    };
    for (const auto& [command, reply] : script) {
        client->Send(command);
        EXPECT_EQ(client->NextReply(), reply) << command;
    }
    // Asks the simulator itself, since the answer to setip says only that the command was
    // accepted.
    const sim::BridgeStatus status = Sim().Bridge();
    EXPECT_EQ(status.ip, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
    EXPECT_EQ(status.mac, (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));
    EXPECT_EQ(status.restarts, 0u);  // setip stores only
}

TEST_F(BridgeExtensions, SetConfigAndResetRestartTheBridgeWithTheirResetCode) {
    struct Case {
        const char* command;
        std::int32_t reset_code;
    };
    // The order matters: setconfig stores 7 and 4, and the plain reset after it must still report
    // them, which shows that the configuration outlives a restart. The reset codes tell the two
    // causes apart.
    for (const Case& c : {Case{"< setconfig 7 4 >", 2}, Case{"< reset >", 1}}) {
        auto client = RawClient();
        auto bystander = RawClient();
        // Both connections must be known to the bridge before the command goes out, or the
        // bystander might not be part of the restart.
        ASSERT_TRUE(Sim().WaitForClients(2, kWait));
        client->Send(c.command);
        EXPECT_EQ(client->NextReply(), "< ok >") << c.command;
        // Every connection drops, the asking one after its answer.
        EXPECT_TRUE(client->WaitClosed()) << c.command;
        EXPECT_TRUE(bystander->WaitClosed()) << c.command;
        // Waits until the old connections are gone on the simulator's side as well before a new
        // client connects.
        ASSERT_TRUE(Sim().WaitForClients(0, kWait));
        // The bridge serves again and tells why it restarted.
        auto after = RawClient();
        after->Send("< getresetcode >");
        EXPECT_EQ(after->NextReply(), "< resetcode " + std::to_string(c.reset_code) + " >");
        after->Send("< getconfig >");
        EXPECT_EQ(after->NextReply(), "< config 7 4 >");
    }
    // One restart for each of the two commands; reading the configuration or the reset code causes
    // none.
    EXPECT_EQ(Sim().Bridge().restarts, 2u);
}

TEST_F(BridgeExtensions, ErrorFramesAreReportedAndRecorded) {
    auto client = RawClient();
    // The same code appears in two notations: the bus message carries it in hexadecimal as 40, the
    // getlasterror answer in decimal as 64.
    Sim().ReportErrorFrame(0x40);
    auto error = client->NextBus([](const BusMessage& m) { return m.kind == "error"; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id_text, "40");
    client->Send("< getlasterror >");
    EXPECT_EQ(client->NextReply(), "< lasterror 64 >");
}

TEST_F(BridgeExtensions, ErrorFramesStaySilentWhenNotReported) {
    sim::SimulatorOptions options = TestOptions();
    options.report_error_frames = false;
    // SetUp has already started a simulator with the usual options, so that one is stopped before
    // another takes its place.
    sim_->Stop();
    StartSim(options, {});
    auto client = RawClient();
    Sim().ReportErrorFrame(0x4);
    // Sent after the error frame as a marker. If the error had been reported, it would have been
    // the client's first message. The code 4 is still recorded in the bridge status.
    Sim().InjectFrame(sim::CanFrame{0x55, false, false, 0, {}});
    auto first = client->Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("< frame 055 ", 0), 0u) << *first;
    EXPECT_EQ(Sim().Bridge().last_error, 4);
}

// Has no SetUp that starts the simulator, because the beacon port must be known before the options
// are complete.
class Beacon : public SimFixture {};

TEST_F(Beacon, AnnouncesNameUrlBusAndAddresses) {
    namespace net = tavikcan::net;
    // A free UDP port for this test: bind to the loopback broadcast address with port 0.
    net::Socket listener = net::OpenUdpReceiver(net::Ipv4{127, 255, 255, 255}, 0);
    // The system picked the port. The listener stays open for the whole test, so the port remains
    // taken and beacons can queue up in it.
    const std::uint16_t beacon_port = net::LocalPort(listener);
    sim::SimulatorOptions options = TestOptions();
    options.bridge_name = "bench-7";
    options.bus_name = "can1";
    options.beacon_interval = std::chrono::milliseconds(50);
    options.beacon_port = beacon_port;
    StartSim(options, {});

    // Waits in slices of at most 100 ms and tries to receive after each, so a slice that brings
    // nothing only leads to another round. After kWait without a datagram it returns nullopt,
    // which the callers treat as a failure.
    auto next_beacon = [&]() -> std::optional<std::string> {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<net::PollEntry> entries{{listener.Native(), true, false}};
            net::Poll(entries, std::chrono::milliseconds(100));
            if (auto datagram = net::ReceiveDatagram(listener)) {
                return datagram;
            }
        }
        return std::nullopt;
    };
    // Built after StartSim, when the real listening port is known. It is used again at the end to
    // show that this part of the beacon did not change.
    const std::string url = "<URL>can://127.0.0.1:" + std::to_string(Sim().Port()) + "</URL>";
    auto beacon = next_beacon();
    ASSERT_TRUE(beacon);
    EXPECT_EQ(*beacon,
              "<CANBeacon name=\"bench-7\" type=\"SocketCAN\" description=\"socketcand\" "
              "mac=\"00-1A-2B-3C-4D-5E\" ip=\"127.0.0.1\">\n" +
                  url + "<Bus name=\"can1\"/></CANBeacon>");

    // `setip` changes what is announced, not where the bridge listens.
    SocketcandClient client(Sim().Port());
    ASSERT_TRUE(client.OpenRawMode("can1"));
    client.Send("< setip 192.168.7.9 02-00-00-00-00-07 >");
    EXPECT_EQ(client.NextReply(), "< ok >");
    bool announced = false;
    // Beacons sent before the command may still be waiting in the socket with the old values, so
    // the loop reads past them until the new ones appear.
    while (!announced) {
        beacon = next_beacon();
        ASSERT_TRUE(beacon);
        announced =
            beacon->find("mac=\"02-00-00-00-00-07\" ip=\"192.168.7.9\"") != std::string::npos;
    }
    // The URL still names the loopback host and the same port, although the ip attribute now shows
    // the new value.
    EXPECT_NE(beacon->find(url), std::string::npos) << *beacon;
}

TEST(SimulatorOptions, NonLoopbackAddressesAndBadNamesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(sim::SimulatorOptions&)> change;
    };
    // The first entry of each case is a word that the error text must contain. A host name is
    // refused even if it would resolve to loopback, one bus name contains a space and the other is
    // 17 characters long, and the bridge name has characters that would end the attribute in the
    // beacon's XML.
    const Case cases[] = {
        {"listen", [](auto& o) { o.listen_host = "0.0.0.0"; }},
        {"listen", [](auto& o) { o.listen_host = "192.168.1.10"; }},
        {"listen", [](auto& o) { o.listen_host = "localhost"; }},
        {"beacon", [](auto& o) { o.beacon_host = "255.255.255.255"; }},
        {"beacon", [](auto& o) { o.beacon_host = "10.0.0.255"; }},
        {"bus", [](auto& o) { o.bus_name = "a name"; }},
        {"bus", [](auto& o) { o.bus_name = "seventeen_chars_x"; }},
        {"bridge", [](auto& o) { o.bridge_name = "x\"><evil"; }},
        {"time-out", [](auto& o) { o.bus_open_timeout = std::chrono::milliseconds(-1); }},
    };
    for (const Case& c : cases) {
        // Starts from default options every time, so the one changed field is the only reason for
        // a refusal.
        sim::SimulatorOptions options;
        options.port = 0;
        c.change(options);
        // Constructing with bad options must not throw. They are checked in Start, which is why
        // only that call is inside the try block.
        sim::Simulator simulator(options);
        try {
            simulator.Start();
            ADD_FAILURE() << c.what << " accepted";
        } catch (const sim::SimulatorError& error) {
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
        // A refused start must not leave the simulator half running.
        EXPECT_FALSE(simulator.Running());
    }
}

}  // namespace
}  // namespace sim_test
