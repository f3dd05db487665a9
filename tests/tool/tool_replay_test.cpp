// `tavikcan replay` against the simulator: the frames of a file arrive in order, with at
// least the gaps the file says (times are checked as lower bounds only), through the
// library for every kind of frame; canplayer's options; interface mappings; Ctrl-C.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "frame_test_helpers.h"
#include "open_driver/stock_daemon.h"
#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 30s;  // generous: a loaded machine, a sanitizer build
// The arrival time comes from a steady clock, so differences between two entries stay meaningful
// when the system time is set during a run.
struct Seen {
    sim::CanFrame frame;
    Clock::time_point at;
};

// The frames on the bus whose identifiers the test's files use (0x1xx, 0x2xx and 29-bit
// ones): not the nodes' heartbeats.
struct BusLog {
    // Guards frames, which the observer appends to while the test thread waits or copies; every
    // access takes it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> frames;

    // Counts all frames logged since the last clear, not new ones from the moment of the call.
    // Returns false when fewer than count have arrived after kWait, so callers must check the
    // result.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return frames.size() >= count; });
    }
};

class ToolReplayTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it touches the simulator.
        if (IsSkipped())
            return;
        folder = MakeTestFolder("tavikcan_replay_");
        // The callback holds its own shared_ptr to the log instead of the fixture's this, so the
        // log lives as long as the observer does.
        observer = simulator->AddFrameObserver([log = log](const sim::CanFrame& frame) {
            // Of the 11-bit identifiers, 0x100 to 0x2FF pass, which includes kMarker; every 29-bit
            // frame passes whatever its value. A test file with an 11-bit identifier outside that
            // range would seem to lose frames.
            if (!frame.extended && (frame.id < 0x100 || frame.id >= 0x300))
                return;
            {
                // The lock ends with this block, before the notification, so that a woken waiter
                // does not run straight into a mutex still held.
                std::lock_guard<std::mutex> lock(log->mutex);
                log->frames.push_back({frame, Clock::now()});
            }
            log->changed.notify_all();
        });
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, hence the check for a simulator
        // that was not made.
        if (simulator)
            simulator->RemoveFrameObserver(observer);
        RemoveTestFolder(folder);
    }

    // The frames of the bus once the tool has ended, up to a marker the test sends then:
    // nothing the tool sent comes after it.
    std::vector<Seen> FramesAfterTheTool() {
        // The wait for zero clients has to come before the marker: with the tool still connected,
        // one of its frames could follow the marker and be missed.
        EXPECT_TRUE(simulator->WaitForClients(0, kWait));
        simulator->InjectFrame(Frame(kMarker, {}));
        std::unique_lock<std::mutex> lock(log->mutex);
        // Must be called with the lock held. It searches afresh each time rather than keeping an
        // iterator, because an append by the observer can reallocate the vector and invalidate it.
        const auto marked = [&] {
            return std::find_if(log->frames.begin(), log->frames.end(), [](const Seen& seen) {
                return seen.frame.id == kMarker && !seen.frame.extended;
            });
        };
        // If the marker does not arrive, the failure is recorded and the code goes on: marked() is
        // then end(), and the caller gets everything logged so far.
        EXPECT_TRUE(
            log->changed.wait_for(lock, kWait, [&] { return marked() != log->frames.end(); }));
        // The marker itself is left out of the copy. Clearing the log afterwards lets a test run
        // the tool several times and compare each run on its own.
        std::vector<Seen> frames(log->frames.begin(), marked());
        log->frames.clear();
        return frames;
    }

    // Has to pass the observer's filter and must not occur as an 11-bit identifier in a test file,
    // or the list would be cut off at that frame. 0x2FF, used below, is its neighbour.
    static constexpr std::uint32_t kMarker = 0x2FE;

    // Binary mode keeps "\n" as written on Windows. The temporary stream closes at the end of its
    // statement, so the content is on disk before the tool gets the path.
    std::string File(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
        return Utf8(folder / name);
    }

    std::shared_ptr<BusLog> log = std::make_shared<BusLog>();
    std::uint64_t observer = 0;
    fs::path folder;
};

void ExpectFrames(const std::vector<Seen>& seen, const std::vector<sim::CanFrame>& expected) {
    // Ends only this helper, not the calling test; it keeps the loop from indexing past the
    // shorter list.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].frame, expected[i])
            << "frame " << i << ": " << sim::ToString(seen[i].frame) << " instead of "
            << sim::ToString(expected[i]);
    }
}

// Each frame at least half its time after the first: generous, since the first frame's
// way through the library, the bridge and the bus may take longer than a later one's on a
// loaded machine; frames sent at once, with no gaps, fail it all the same.
void ExpectAtLeast(const std::vector<Seen>& seen,
                   const std::vector<std::chrono::milliseconds>& offsets) {
    ASSERT_EQ(seen.size(), offsets.size());
    // Starts at 1 because the first frame is the reference for the others. An offset of 300 ms
    // asks for a gap of at least 150 ms; one of 0 ms only asks that the frame is not earlier than
    // the first.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].at - seen[0].at, offsets[i] / 2) << "frame " << i;
    }
}

TEST_F(ToolReplayTest, FramesArriveInOrderWithTheGapsOfTheFile) {
    // Every kind the library sends: 11 and 29 bits (a small 29-bit one too), lengths 0 to
    // 8, remote requests with a length; an error frame, which it cannot send.
    const std::string path = File("machine.log",
                                  "(1700000000.000000) can0 100#\n"
                                  "(1700000000.000100) can0 201#01\n"
                                  "(1700000000.300000) can0 1FFFFFFF#0102030405060708 T\n"
                                  "(1700000000.300000) can0 00000123#AB R\n"
                                  "(1700000000.300500) can0 20000080#\n"
                                  "(1700000000.700000) can0 222#R3\n"
                                  "(1700000000.700000) can0 18FF0001#R8\n"
                                  "(1700000001.000000) can0 2FF#11223344556677\n");
    const ToolRun run = Run({"replay", path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto seen = FramesAfterTheTool();
    ExpectFrames(seen, {Frame(0x100, {}), Frame(0x201, {1}),
                        Frame(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}, true),
                        Frame(0x123, {0xAB}, true), Frame(0x222, {0, 0, 0}, false, true),
                        Frame(0x18FF0001, std::vector<std::uint8_t>(8), true, true),
                        Frame(0x2FF, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})});
    // One offset per frame sent, in whole milliseconds after the first line: the 100 µs of frame
    // 0x201 count as 0 ms, and the error frame has no entry.
    ExpectAtLeast(seen, {0ms, 0ms, 300ms, 300ms, 700ms, 700ms, 1000ms});
    EXPECT_TRUE(Contains(
        run.out, "replaying '" + path + "' (candump log): 7 frame(s) of can0 onto 127.0.0.1:"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "sent: 7 frame(s) (2 remote) in ")) << run.out;
    EXPECT_TRUE(Contains(run.out, ", 1 whole pass(es)\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  left out: 1 error frame(s)\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, "1 error frame(s) of the file are left out")) << run.err;
}

TEST_F(ToolReplayTest, CanplayersOptions) {
    // Two interfaces an hour apart at the end: -s or -t keep the test from waiting for it.
    const std::string path = File("two.asc",
                                  "date Tue Nov 14 10:13:20.000 pm 2023\n"
                                  "base hex  timestamps absolute\n"
                                  "   0.000000 1  101 Rx d 1 01\n"
                                  "   0.000000 2  201 Rx d 1 02\n"
                                  "   0.200000 1  102 Tx d 1 03\n"
                                  "3600.200000 1  103 Rx d 1 04\n");
    const auto a = Frame(0x101, {1});
    const auto b = Frame(0x102, {3});
    const auto c = Frame(0x103, {4});
    const auto other = Frame(0x201, {2});
    struct Case {
        std::vector<std::string> options;
        std::vector<sim::CanFrame> frames;
        std::vector<std::chrono::milliseconds> atLeast;  // empty: times not checked
        std::string summary;
    };
    // A mapping reads bus interface first, then the trace's channel. With "-s 1" the gap of 3600 s
    // is dropped, so 0x103 is due at 200 ms like 0x102. "-g 150" spaces all four frames evenly: 0,
    // 150, 300, 450 ms. "-l i" repeats without end until "-n 5" stops it in the second pass. "-n
    // 2" ends before the long gap and so completes no pass.
    const Case cases[] = {
        {{"can0=1", "-s", "1"}, {a, b, c}, {0ms, 200ms, 200ms}, "sent: 3 frame(s)"},
        {{"can0=2", "-t"}, {other}, {}, "skipped: 3 frame(s) of 1 (not mapped)"},
        {{"can0=1", "can0=2", "-t", "-g", "150"},
         {a, other, b, c},
         {0ms, 150ms, 300ms, 450ms},
         "sent: 4 frame(s)"},
        {{"can0=1", "-t", "-l", "2"}, {a, b, c, a, b, c}, {}, ", 2 whole pass(es)"},
        {{"can0=1", "-t", "-l", "i", "-n", "5"}, {a, b, c, a, b}, {}, "sent: 5 frame(s)"},
        {{"can0=1", "-n", "2"}, {a, b}, {0ms, 200ms}, ", 0 whole pass(es)"},
    };
    // Inside the loop c is the case and hides the frame c above, which the table has already
    // copied.
    for (const Case& c : cases) {
        std::string context;
        for (const auto& option : c.options)
            context += option + " ";
        SCOPED_TRACE(context);
        std::vector<std::string> args = {"replay", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = Run(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Also empties the log, so this has to run in every case, or the next one would find these
        // frames too.
        const auto seen = FramesAfterTheTool();
        ExpectFrames(seen, c.frames);
        if (!c.atLeast.empty())
            ExpectAtLeast(seen, c.atLeast);
        EXPECT_TRUE(Contains(run.out, c.summary)) << run.out;
    }
}

// Three records with three outcomes: the data frame of channel 1 is sent, the error frame is left
// out, and the remote frame of channel 2 is skipped because only channel 1 is mapped.
TEST_F(ToolReplayTest, JsonSummaryAndTheFramesThatDidNotGo) {
    const std::string path = File("t.trc",
                                  ";$FILEVERSION=2.1\n"
                                  "      1         0.000 DT  1     0101 Rx -  0\n"
                                  "      2         1.000 ER  1        - Rx -  0\n"
                                  "      3         2.000 RR  2     0102 Rx -  2\n");
    const ToolRun run = Run({"replay", path, "can0=1", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["sent"], 1);
    // The pass counts as whole although only one of its three records went onto the bus.
    EXPECT_EQ(json["passes"], 1);
    EXPECT_EQ(json["skipped"]["2"], 1);
    EXPECT_EQ(json["errorFramesLeftOut"], 1);
    EXPECT_EQ(json["interrupted"], false);
    // Frames skipped by the mapping or left out as error frames do not count as failed sends.
    EXPECT_TRUE(json["notSent"].empty());
}

TEST_F(ToolReplayTest, CtrlCStopsItWithTheSummary) {
    std::string text;
    // 600 frames 100 ms apart make a replay of about a minute, far longer than the test lets it
    // run. For i = 13 the line is "(1700000001.300000) can0 10D#0D"; the remainder by 256 keeps
    // identifiers within 0x100 to 0x1FF, which the observer logs.
    for (int i = 0; i < 600; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "(%d.%06d) can0 1%02X#%02X\n", 1700000000 + i / 10,
                      i % 10 * 100000, i % 256, i % 256);
        text += line;
    }
    const std::string path = File("minute.log", text);
    auto replay = Start({"replay", path});
    ASSERT_TRUE(replay->WaitForOutput("replaying ", kWait)) << replay->Err();
    // Three frames on the bus show that the pass is under way, so the interrupt comes in its
    // middle and not during start-up. The wait leaves them in the log for the count below.
    ASSERT_TRUE(log->WaitFor(3));
    replay->Interrupt();
    const ToolRun run = replay->Finish(kWait);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, ", 0 whole pass(es), interrupted\n")) << run.out;
    // The frames counted on the bus must equal the number in the summary, so a frame still on its
    // way at the interrupt may be neither lost nor counted wrongly.
    const std::size_t sent = FramesAfterTheTool().size();
    EXPECT_LT(sent, 600u);
    EXPECT_TRUE(Contains(run.out, "sent: " + std::to_string(sent) + " frame(s) in ")) << run.out;
}

TEST_F(ToolReplayTest, AProgressLineOnATerminalForReplaysLongerThanASecond) {
    if (!CanGiveATerminal())
        GTEST_SKIP() << "the runner cannot give the tool a terminal for stderr and read it back "
                        "(a Windows console is no pipe)";
    // 16 frames 100 ms apart, twice.
    std::string text;
    // The last frame of a pass is due at 1.5 s (i = 15), so even a single pass lasts longer than
    // the second after which the progress line appears.
    for (int i = 0; i < 16; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "(%d.%06d) can0 101#\n", 1700000000 + i / 10,
                      i % 10 * 100000);
        text += line;
    }
    const std::string path = File("second.log", text);
    std::vector<std::string> args = {"replay", path, "-l", "2"};
    // RunTool passes on just the arguments it is given, so the options that lead to the
    // simulator's bridge are added by hand.
    for (const auto& option : BridgeOptions())
        args.push_back(option);
    const ToolRun slow = RunTool(args, 60s, {.stderrTerminal = true});
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    // rfind with position 0 tests for a prefix: stderr must begin with the progress line, with
    // nothing before it.
    EXPECT_EQ(slow.err.rfind("\rframe ", 0), 0u) << slow.err;
    EXPECT_TRUE(Contains(slow.err, " of 16, pass 2 of 2, 0:0")) << slow.err;
    // Wiped before the summary, which stays on stdout.
    EXPECT_EQ(slow.err.back(), '\r') << slow.err;
    EXPECT_TRUE(Contains(slow.out, "sent: 32 frame(s)")) << slow.out;
    // The same 32 frames without their gaps take far less than a second, so the length of the run
    // alone decides whether the line appears.
    args.push_back("-t");
    const ToolRun quick = RunTool(args, 60s, {.stderrTerminal = true});
    ASSERT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_EQ(quick.err, "") << "a quick replay stays quiet";
}

TEST_F(ToolReplayTest, RefusedBeforeAnyFrameGoesOut) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::string good = File("good.log", "(1.0) can1 101#01\n(1.1) can2 102#02\n");
    const std::string bad = File("bad.log", "(1.0) can0 101#01\n(1.1) can0 102#0\n");
    // Exit code 1 stands for a file that cannot be parsed, 2 for arguments that do not fit the
    // trace, the bridge or each other. good.log has no can0, so without a mapping it is refused.
    const Case cases[] = {
        {{"replay", bad}, 1, "'" + bad + "' (candump log): line 2: bad data '0'"},
        {{"replay", good}, 2, "the trace holds frames of can1, can2"},
        {{"replay", good, "can1=can1"}, 2, "the bridge has one bus, can0"},
        {{"replay", good, "can0=can7"}, 2, "the trace has no frames of can7"},
        {{"replay", good, "can0"}, 2, "bad interface mapping 'can0'"},
        {{"replay", good, "-g", "5"}, 2, "add -t"},
        {{"replay", good, "-t", "-s", "1"},
         2,
         "-s skips gaps of the time stamps, which -t ignores"},
        {{"replay", good, "-l", "0"}, 2, "out of range"},
        {{"replay", good, "-l", "x"}, 2, "loop count 'x'"},
        {{"replay", "-"}, 2, "cannot tell the format of '-'"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    // Checked once after the loop: the log is not cleared between the cases, so a frame sent by
    // any of them would still be in it.
    EXPECT_TRUE(FramesAfterTheTool().empty()) << "nothing was sent";
}

// A stock socketcand daemon carries no remote frames (the open driver's RequestPdo says
// "not supported" there): such a frame is told with its line and counted, the others
// still go, and the command ends with exit code 1.
TEST(ToolReplayOnAStockDaemon, AFrameTheBridgeCannotCarryIsToldAndCounted) {
    // This test does without the fixture and its simulator, so it has to check for itself whether
    // programs can be started.
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    open_driver_test::StockDaemon daemon;
    // The random number keeps test processes running at the same time from sharing one file in the
    // common temporary folder.
    const fs::path path =
        fs::path(::testing::TempDir()) /
        ("tavikcan_replay_stock_" + std::to_string(std::random_device()()) + ".log");
    std::ofstream(path, std::ios::binary) << "(1.000000) can0 101#01\n"
                                             "(1.000000) can0 123#R2\n"
                                             "(1.000000) can0 00000102#0203\n";
    const ToolRun run = RunTool({"replay", Utf8(path), "--bridge", "127.0.0.1", "--port",
                                 std::to_string(daemon.Port()), "--timeout", "2000"});
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test.
    fs::remove(path, ignored);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err,
                         "tavikcan: warning: line 2: frame 123 (remote) not sent: remote "
                         "frame: not supported by this bridge\n"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "tavikcan: error: 1 frame(s) could not be sent")) << run.err;
    EXPECT_TRUE(Contains(run.out, "sent: 2 frame(s) in ")) << run.out;
    EXPECT_TRUE(Contains(run.out,
                         "  not sent: 1 frame(s), remote frame: not supported by this "
                         "bridge (line 2)\n"))
        << run.out;
    std::string sends;
    // Keeps only the send commands out of all that the daemon received, so the checks below do not
    // depend on the rest of the exchange.
    for (const std::string& message : daemon.Received()) {
        if (message.find("< send ") != std::string::npos)
            sends += message + "\n";
    }
    // A send command holds identifier, length and data bytes. The 29-bit identifier has to keep
    // its eight digits: 00000102 sent as 102 would be an 11-bit frame.
    EXPECT_TRUE(Contains(sends, "< send 101 1 01 >")) << sends;
    EXPECT_TRUE(Contains(sends, "< send 00000102 2 02 03 >")) << sends;
}

}  // namespace
}  // namespace tavikcan::tool::test
