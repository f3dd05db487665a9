// Faults from the simulator programs' command line (`tavikcan-sim --fault FAULT`, the same
// in `tavikcan sim`), each as a socketcand client on the bus sees it; a fault ended at run
// time through the program's bridge; and the refusals.
#include <gtest/gtest.h>

#include "socketcand_client.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
using sim_test::BusMessage;
using sim_test::Bytes;
using sim_test::SocketcandClient;

constexpr auto kWait = 30s;  // generous: a loaded machine, a sanitizer build
// The limit for requests that should stay unanswered. It has to stay well below the shortest timed
// fault (`for=1`), or the fault could end while a test still expects silence.
constexpr auto kQuiet = 300ms;
// An SDO upload request: command 0x40, index 0x1000 with its low byte first, subindex 0, then four
// unused bytes.
constexpr const char* kSdoRead1000 = "40 00 10 00 00 00 00 00";

// A simulator program running with faults, and two raw-mode clients of its bus.
class RunningSimulator {
  public:
    // `command` is a copy because its first element, the program's path, is taken off; what
    // remains, such as "sim", stays in front of the options. `last` must name the fault given
    // last: once its line is out, the lines of the earlier faults and the start line are out too.
    RunningSimulator(std::vector<std::string> command, const std::vector<std::string>& faults,
                     const std::string& last) {
        const std::string path = command.front();
        command.erase(command.begin());
        for (const char* option : {"--port", "0", "--beacon-interval", "0"})
            command.push_back(option);
        for (const auto& fault : faults) {
            command.push_back("--fault");
            command.push_back(fault);
        }
        process_ = std::make_unique<ToolProcess>(path, command);
        // The faults are told after the start line, one line each, once carried out.
        EXPECT_TRUE(process_->WaitForOutput("fault " + last, kWait)) << process_->Err();
        const std::string& out = process_->Out();
        const auto at = out.find("listening on 127.0.0.1:");
        if (at != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoi(out.substr(at + 23)));
    }
    // Every test that starts a simulator thereby also checks that it exits with 0 when
    // interrupted. Clients are declared after the simulator in the tests, so they are destroyed
    // before this runs.
    ~RunningSimulator() {
        process_->Interrupt();
        const ToolRun run = process_->Finish();
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }

    bool Started() const { return port_ != 0; }
    std::unique_ptr<SocketcandClient> Client() const {
        auto client = std::make_unique<SocketcandClient>(port_);
        EXPECT_TRUE(client->OpenRawMode());
        return client;
    }
    const std::string& Out() const { return process_->Out(); }

  private:
    std::unique_ptr<ToolProcess> process_;
    std::uint16_t port_ = 0;
};

const std::vector<std::string> kSimProgram = {TAVIKCAN_SIM_PROGRAM_PATH};
const std::vector<std::string> kToolSim = {TAVIKCAN_TOOL_PATH, "sim"};

// The kind is compared as well because error messages carry an id of their own.
bool IsFrame(const BusMessage& m, std::uint32_t id) {
    return m.kind == "frame" && m.id == id;
}

// The bus messages until `count` heartbeats of `node` arrived; empty if they did not.
std::vector<BusMessage> UntilBeats(SocketcandClient& client, std::uint32_t node, int count) {
    std::vector<BusMessage> seen;
    for (int beats = 0; beats < count;) {
        // The filter accepts everything, so the caller can also look for messages that should not
        // be there. The time limit starts anew with each message.
        auto message = client.NextBus([](const BusMessage&) { return true; }, kWait);
        if (!message)
            return {};
        seen.push_back(*message);
        // A node's heartbeat has the identifier 0x700 plus its node id: 0x706 for node 6.
        beats += IsFrame(*message, 0x700 + node) ? 1 : 0;
    }
    return seen;
}

class SimFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
    }
};

TEST_F(SimFaults, SilentAndSdoLessNodesAtStart) {
    for (const auto& program : {kSimProgram, kToolSim}) {
        SCOPED_TRACE(program.back());
        RunningSimulator sim(program, {"silent=5", "no-sdo=6"}, "no-sdo=6 in force");
        ASSERT_TRUE(sim.Started()) << sim.Out();
        auto client = sim.Client();
        EXPECT_FALSE(client->Sdo(5, Bytes(kSdoRead1000), kQuiet)) << "node 5 sends nothing";
        EXPECT_FALSE(client->Sdo(6, Bytes(kSdoRead1000), kQuiet)) << "node 6 answers no SDO";
        // Node 7 has no fault; its answer shows that the bus and the client work, so the two
        // silences above come from the faults.
        EXPECT_TRUE(client->Sdo(7, Bytes(kSdoRead1000)));
        // Two beats of node 6 (it keeps beating), none of node 5 among them.
        const auto seen = UntilBeats(*client, 6, 2);
        // An empty list means the heartbeats did not come. Without this check the loop below would
        // pass without having looked at a single message.
        ASSERT_FALSE(seen.empty());
        for (const auto& message : seen)
            EXPECT_FALSE(IsFrame(message, 0x705)) << message.id_text;
    }
}

TEST_F(SimFaults, SilenceAndAbsenceThatEndByThemselves) {
    // Silent, node 5 carries on when it ends (a heartbeat: pre-operational); offline,
    // node 6 boots when it is back (its boot-up message).
    RunningSimulator sim(kSimProgram, {"silent=5,for=1", "offline=6,for=1"},
                         "offline=6,for=1 in force");
    ASSERT_TRUE(sim.Started()) << sim.Out();
    auto client = sim.Client();
    // Must run while node 6 is still offline: its second began before the constructor returned,
    // and this wait uses 0.3 s of it.
    EXPECT_FALSE(client->Sdo(6, Bytes(kSdoRead1000), kQuiet));
    std::optional<BusMessage> beat;
    std::optional<BusMessage> boot;
    // The two nodes come back in no fixed order, so the loop keeps the first frame of each. The
    // first one matters for node 6: a later 0x706 would be an ordinary heartbeat with a state, not
    // the 0x00 of a boot-up.
    while (!beat || !boot) {
        auto message =
            client->NextBus([](const BusMessage& m) { return m.kind == "frame"; }, kWait);
        ASSERT_TRUE(message);
        if (!beat && IsFrame(*message, 0x705))
            beat = message;
        if (!boot && IsFrame(*message, 0x706))
            boot = message;
    }
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});
    EXPECT_EQ(boot->data, std::vector<std::uint8_t>{0x00});
    EXPECT_TRUE(client->Sdo(6, Bytes(kSdoRead1000)));
}

TEST_F(SimFaults, DroppedAndDelayedFrames) {
    {
        // Every frame vanishes for 3 s, then they cross again.
        RunningSimulator sim(kSimProgram, {"drop=100%,for=3"}, "drop=100%,for=3 in force");
        ASSERT_TRUE(sim.Started()) << sim.Out();
        auto client = sim.Client();
        EXPECT_FALSE(client->Sdo(5, Bytes(kSdoRead1000), kQuiet));
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        bool answered = false;
        // A request sent while the fault lasts is lost for good, so waiting longer for one answer
        // would not help. The request is repeated every 0.3 s until one gets through or the
        // deadline passes.
        while (!answered && std::chrono::steady_clock::now() < deadline)
            answered = client->Sdo(5, Bytes(kSdoRead1000), kQuiet).has_value();
        EXPECT_TRUE(answered);
    }
    {
        RunningSimulator sim(kSimProgram, {"delay=400"}, "delay=400 in force");
        ASSERT_TRUE(sim.Started()) << sim.Out();
        auto sender = sim.Client();
        auto receiver = sim.Client();
        // Taken before sending, so the measured time covers at least the whole delay. There is no
        // upper bound, since a loaded machine may add any amount.
        const auto sent = std::chrono::steady_clock::now();
        sender->SendFrame(0x321, {0x42});
        auto frame = receiver->NextFrame(0x321, kWait);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data, std::vector<std::uint8_t>{0x42});
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
    }
}

TEST_F(SimFaults, EmergenciesAndErrorFramesAtStart) {
    // Both faults repeat every 0.2 s because the client connects only after they began; a single
    // message at the start could be gone by then.
    RunningSimulator sim(kSimProgram,
                         {"emcy=5,code=8130,register=11,data=01.02,every=0.2", "error=8,every=0.2"},
                         "error=8,every=0.2 in force");
    ASSERT_TRUE(sim.Started()) << sim.Out();
    auto client = sim.Client();
    auto emcy = client->NextFrame(0x085, kWait);
    ASSERT_TRUE(emcy);
    // The code 8130 travels low byte first as 30 81, then come the error register 11 and the data
    // 01 02, filled up with zeros to eight bytes.
    EXPECT_EQ(sim_test::HexText(emcy->data), "30 81 11 01 02 00 00 00");
    auto error = client->NextBus([](const BusMessage& m) { return m.kind == "error"; }, kWait);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0x8u);
}

TEST_F(SimFaults, BusOffAtStartEndedByTheHostAtRunTime) {
    // With `manual` the test relies on no recovery by time: the bus stays off until the client's
    // command ends the fault.
    RunningSimulator sim(kSimProgram, {"busoff,manual"}, "busoff,manual in force");
    ASSERT_TRUE(sim.Started()) << sim.Out();
    auto client = sim.Client();
    EXPECT_FALSE(client->Sdo(5, Bytes(kSdoRead1000), kQuiet));
    // As an engineer would, with `printf '< open can0 >< fault busoff,off >' | nc`.
    client->Send("< fault busoff,off >");
    EXPECT_EQ(client->NextReply(), "< ok >");
    auto restarted = client->NextBus([](const BusMessage& m) { return m.kind == "error"; }, kWait);
    ASSERT_TRUE(restarted);
    // 0x100 is SocketCAN's error class for a restarted controller. The SDO answer after it shows
    // that frames cross again.
    EXPECT_EQ(restarted->id, 0x100u);
    EXPECT_TRUE(client->Sdo(5, Bytes(kSdoRead1000)));
}

TEST_F(SimFaults, BusOffThatRecoversAfterItsTime) {
    // Three seconds leave room to connect and to see one request go unanswered before the bus
    // recovers; the restart message then comes without any command from the client.
    RunningSimulator sim(kSimProgram, {"busoff,for=3"}, "busoff,for=3 in force");
    ASSERT_TRUE(sim.Started()) << sim.Out();
    auto client = sim.Client();
    EXPECT_FALSE(client->Sdo(5, Bytes(kSdoRead1000), kQuiet));
    auto restarted = client->NextBus([](const BusMessage& m) { return m.kind == "error"; }, kWait);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->id, 0x100u);
    EXPECT_TRUE(client->Sdo(5, Bytes(kSdoRead1000)));
}

TEST_F(SimFaults, FaultsThatCannotBeDoneAreRefusedBeforeTheStart) {
    // The node lists in the messages follow the options: 5 6 7 without `--node`, only 8 with
    // `--node 8`, where even node 5 is refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--fault", "silent=9"}, "--fault silent=9: there is no node 9 (nodes 5 6 7)"},
        {{"--node", "8", "--fault", "emcy=5,code=1000"},
         "--fault emcy=5,code=1000: there is no node 5 (nodes 8)"},
        {{"--fault", "drop=x"}, "--fault: 'drop=x': drop count 'x' is no number"},
        {{"--fault", "busoff,for=1,manual"}, "not both"},
        {{"--fault"}, "--fault"},
    };
    for (const auto& program : {kSimProgram, kToolSim}) {
        for (const auto& [options, message] : cases) {
            std::vector<std::string> args(program.begin() + 1, program.end());
            args.insert(args.end(), {"--port", "0", "--beacon-interval", "0"});
            // The case's options go last on purpose: the lone `--fault` must end the command line
            // to lack its value, otherwise the next option would stand where the value belongs.
            args.insert(args.end(), options.begin(), options.end());
            const ToolRun run = RunProgram(program.front(), args);
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_TRUE(Contains(run.err, message)) << run.err;
            // No start line in the output means that the refusal came before the program listened
            // for clients.
            EXPECT_FALSE(Contains(run.out, "listening on")) << run.out;
        }
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
