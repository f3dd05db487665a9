// `tavikcan-sim --replay FILE` and `tavikcan sim --replay FILE`: a trace played into the
// simulator's bus reaches a client as if devices on the bus sent it, once the client
// receives frames; the refusals of both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "socketcand_client.h"
#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 30s;

// `name` is how the program calls itself in its start line, which one test matches. `command` is
// the path followed by the arguments that must come before all options.
struct Program {
    const char* name;
    std::vector<std::string> command;
};

const Program kPrograms[] = {
    {"tavikcan sim", {TAVIKCAN_TOOL_PATH, "sim"}},
    {"tavikcan-sim", {TAVIKCAN_SIM_PROGRAM_PATH}},
};

class SimReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        folder = MakeTestFolder("tavikcan_sim_replay_");
    }
    void TearDown() override { RemoveTestFolder(folder); }
    // Binary mode keeps the line ends as written on every platform. The stream is a temporary,
    // closed at the end of its statement, so the file is complete before a program gets its path.
    std::string File(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
        return Utf8(folder / name);
    }
    // Only starts the program; a test has to wait for its output before it reads the port or
    // connects.
    std::unique_ptr<ToolProcess> Start(const Program& program, std::vector<std::string> options) {
        std::vector<std::string> args(program.command.begin() + 1, program.command.end());
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<ToolProcess>(program.command.front(), args);
    }

    fs::path folder;
};

TEST_F(SimReplayTest, AClientSeesTheTraceAsIfTheBusCarriedIt) {
    // One line for each case: a standard identifier, a frame marked Tx, an extended identifier
    // (the trailing x), a remote frame (r) and an error frame. Five messages with the last at 0.4
    // s give the "5 frame(s) over 0.400 s" of the start line.
    const std::string path = File("machine.asc",
                                  "date Tue Nov 14 10:13:20.000 pm 2023\n"
                                  "base hex  timestamps absolute\n"
                                  "   0.000000 1  705 Rx d 1 05\n"
                                  "   0.100000 1  185 Rx d 2 01 02\n"
                                  "   0.200000 1  18FF0001x Tx r 2\n"
                                  "   0.300000 1  ErrorFrame\n"
                                  "   0.400000 1  585 Rx d 8 43 00 10 00 91 01 00 00\n");
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        auto sim = Start(program, {"--replay", path, "--port", "0", "--beacon-interval", "0"});
        const std::string listening = std::string(program.name) + " listening on 127.0.0.1:";
        // This text stands behind the port in the output, so once it has arrived the port can be
        // read as well.
        ASSERT_TRUE(sim->WaitForOutput(" once a client receives frames", kWait)) << sim->Err();
        std::smatch match;
        // Kept in a named string because `match` holds iterators into it, which are still used for
        // the port further down.
        const std::string out = sim->Out();
        ASSERT_TRUE(
            std::regex_search(out, match, std::regex(listening + "([0-9]+), bus can0, no nodes")))
            << out;
        EXPECT_TRUE(Contains(out, ", replaying " + path +
                                      " (5 frame(s) over 0.400 s) once a client receives frames"))
            << out;
        // The trace waits for the client: nothing is lost however late it comes.
        sim_test::SocketcandClient client(static_cast<std::uint16_t>(std::stoi(match[1])));
        // Remote frames go to clients that asked for the extensions, before raw mode here
        // (the replay starts with raw mode).
        ASSERT_EQ(client.Next(), "< hi >");
        // Each command waits for its reply before the next is sent, so the extensions are surely
        // on when raw mode sets the replay going.
        client.Send("< open can0 >");
        ASSERT_EQ(client.NextReply(), "< ok >");
        client.Send("< extensions >");
        ASSERT_EQ(client.NextReply(), "< ok >");
        client.Send("< rawmode >");
        ASSERT_EQ(client.NextReply(), "< ok >");
        std::vector<std::string> seen;
        for (int i = 0; i < 5; ++i) {
            // Every kind of message is accepted: the bus has no nodes, so anything that is not
            // from the trace would show up in the comparison.
            auto message = client.NextBus([](const sim_test::BusMessage&) { return true; }, kWait);
            ASSERT_TRUE(message) << "message " << i << " after " << ::testing::PrintToString(seen);
            // Folds a message into one string of kind, identifier, data and length, for example
            // "frame 185 01 02/2". The length is written separately because a remote frame has one
            // without data: "rtr 18FF0001 /2".
            seen.push_back(message->kind + " " + message->id_text + " " +
                           sim_test::HexText(message->data) + "/" + std::to_string(message->dlc));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"frame 705 05/1", "frame 185 01 02/2",
                                                  "rtr 18FF0001 /2", "error 80 /0",
                                                  "frame 585 43 00 10 00 91 01 00 00/8"}));
        sim->Interrupt();
        const ToolRun run = sim->Finish(kWait);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(SimReplayTest, ALoopStartsOverAndTheLogSaysSo) {
    // The times are absolute, but only their distance counts: 0.05 s between the two frames gives
    // "over 0.050 s". Different identifiers let the client tell where a pass begins.
    const std::string path = File("two.log",
                                  "(1700000000.000000) can0 181#01\n"
                                  "(1700000000.050000) can0 182#02\n");
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        auto sim = Start(program, {"--replay", path, "--replay-loop", "--log", "--port", "0",
                                   "--beacon-interval", "0"});
        ASSERT_TRUE(
            sim->WaitForOutput("(2 frame(s) over 0.050 s, in a loop) once a client "
                               "receives frames",
                               kWait))
            << sim->Err();
        std::smatch match;
        const std::string out = sim->Out();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("127\\.0\\.0\\.1:([0-9]+),")));
        sim_test::SocketcandClient client(static_cast<std::uint16_t>(std::stoi(match[1])));
        ASSERT_TRUE(client.OpenRawMode());
        // Six frames are three passes of two: an even `i` is the first frame of a pass (181), an
        // odd one the second (182). A frame lost or doubled between passes would break the
        // pattern.
        for (int i = 0; i < 6; ++i) {
            auto frame = client.NextBus([](const sim_test::BusMessage&) { return true; }, kWait);
            ASSERT_TRUE(frame) << "frame " << i;
            EXPECT_EQ(frame->id, i % 2 == 0 ? 0x181u : 0x182u) << "frame " << i;
        }
        // Frames 4 and 5 belong to the third pass, so the second has ended by now and its log line
        // must come.
        ASSERT_TRUE(
            sim->WaitForOutput("replay: pass 2 ended (2 frames); starting over", kWait, true))
            << sim->Err();
        sim->Interrupt();
        EXPECT_EQ(sim->Finish(kWait).exitCode, 0);
    }
}

TEST_F(SimReplayTest, RefusalsOfBothPrograms) {
    // The frame on the second line claims 9 data bytes where a classic CAN frame holds at most 8;
    // the message has to name that line.
    const std::string bad = File("bad.trc", ";$FILEVERSION=2.1\n      1  0.1 DT 1 0123 Rx - 9\n");
    // A trace without errors, so that the unknown format name is the only reason to refuse it.
    const std::string good = File("good.log", "(1.0) can0 101#01\n");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // Neither none.log nor x.blf exists. The first has a known ending and fails on reading; the
    // second is refused for its ending, with a hint to name the format, and not for being absent.
    const Case cases[] = {
        {{"--replay", bad}, "cannot replay '" + bad + "' (PEAK TRC 2.1): line 2: DLC 9 is above 8"},
        {{"--replay", Utf8(folder / "none.log")}, "cannot read the trace '"},
        {{"--replay", Utf8(folder / "x.blf")}, "give --replay-format log|asc|trc"},
        {{"--replay", good, "--replay-format", "blf"}, "unknown format 'blf'"},
        {{"--replay-loop"}, "--replay-loop needs --replay FILE"},
    };
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        for (const Case& c : cases) {
            std::vector<std::string> args(program.command.begin() + 1, program.command.end());
            args.insert(args.end(), c.options.begin(), c.options.end());
            // The duration is a safeguard: a program that wrongly accepts the options ends by
            // itself after 5 s, and the checks below then fail instead of the test hanging.
            args.insert(args.end(), {"--port", "0", "--beacon-interval", "0", "--duration", "5"});
            const ToolRun run = RunProgram(program.command.front(), args);
            // Exit code 2 is expected for unreadable or faulty traces just as for wrong options,
            // and from both programs alike.
            EXPECT_EQ(run.exitCode, 2) << c.message << ": " << run.err;
            EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
            EXPECT_FALSE(Contains(run.out, "listening")) << "refused before it starts: " << run.out;
        }
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
