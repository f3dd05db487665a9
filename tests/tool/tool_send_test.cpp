// `tavikcan send`: the frames arrive on the bus exactly as written (identifier and its
// width, length, data, remote), in order; rounds by count and period; Ctrl-C; and the
// frames and arguments it refuses before sending anything.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;  // generous: a loaded machine, a sanitizer build
// Put on the bus by the test after the tool ended: every frame the tool sent is before it.
constexpr std::uint32_t kMarker = 0x7FE;

// The nodes (pre-operational) send only heartbeats; everything else on the bus is the
// tool's.
bool FromTheTool(const sim::CanFrame& frame) {
    return frame.extended || frame.id < 0x700 || frame.id > 0x77F;
}

sim::CanFrame Frame(std::uint32_t id, bool extended, std::vector<std::uint8_t> data,
                    bool remote = false, std::uint8_t remoteLength = 0) {
    sim::CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.remote = remote;
    frame.dlc = remote ? remoteLength : static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

// Every frame of the tool on the bus, in bus order.
struct BusLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<sim::CanFrame> frames;

    bool WaitFor(const std::function<bool(const std::vector<sim::CanFrame>&)>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return condition(frames); });
    }
};

class ToolSendTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped())
            return;
        observer = simulator->AddFrameObserver([log = log](const sim::CanFrame& frame) {
            if (!FromTheTool(frame))
                return;
            {
                std::lock_guard<std::mutex> lock(log->mutex);
                log->frames.push_back(frame);
            }
            log->changed.notify_all();
        });
    }
    void TearDown() override {
        if (simulator)
            simulator->RemoveFrameObserver(observer);
    }

    // The tool's frames, once it has ended: up to the marker the test sends last (taken
    // from the log with the marker, for the next run).
    std::vector<sim::CanFrame> FramesUntilMarker() {
        EXPECT_TRUE(simulator->WaitForClients(0, kWait));
        sim::CanFrame marker;
        marker.id = kMarker;
        simulator->InjectFrame(marker);
        EXPECT_TRUE(log->WaitFor([](const std::vector<sim::CanFrame>& frames) {
            return std::any_of(frames.begin(), frames.end(),
                               [](const sim::CanFrame& f) { return f.id == kMarker; });
        }));
        std::lock_guard<std::mutex> lock(log->mutex);
        auto end = std::find_if(log->frames.begin(), log->frames.end(),
                                [](const sim::CanFrame& f) { return f.id == kMarker; });
        std::vector<sim::CanFrame> frames(log->frames.begin(), end);
        log->frames.erase(log->frames.begin(), end == log->frames.end() ? end : end + 1);
        return frames;
    }

    std::shared_ptr<BusLog> log = std::make_shared<BusLog>();
    std::uint64_t observer = 0;
};

TEST_F(ToolSendTest, FramesArriveExactlyAndInOrder) {
    const ToolRun run = Run({"send", "123#DEADBEEF", "00000123#11.22", "7ff#", "456#R4",
                             "1ABCDE01#r", "1FFFFFFF#0102030405060708", "000#"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<sim::CanFrame> expected = {
        Frame(0x123, false, {0xDE, 0xAD, 0xBE, 0xEF}),
        Frame(0x123, true, {0x11, 0x22}),  // 8 digits: a 29-bit identifier, however small
        Frame(0x7FF, false, {}),
        Frame(0x456, false, {}, true, 4),
        Frame(0x1ABCDE01, true, {}, true, 0),
        Frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8}),
        Frame(0x000, false, {}),
    };
    EXPECT_EQ(FramesUntilMarker(), expected);
    // Shown as candump shows them, one line per frame.
    EXPECT_EQ(run.out,
              "  can0  123   [4]  DE AD BE EF\n"
              "  can0  00000123   [2]  11 22\n"
              "  can0  7FF   [0]  \n"
              "  can0  456   [4]  remote request\n"
              "  can0  1ABCDE01   [0]  remote request\n"
              "  can0  1FFFFFFF   [8]  01 02 03 04 05 06 07 08\n"
              "  can0  000   [0]  \n");
}

TEST_F(ToolSendTest, RoundsByCountAndPeriodOnAFixedGrid) {
    const ToolRun run =
        Run({"send", "201#01", "202#R2", "--count", "5", "--period", "20", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<sim::CanFrame> expected;
    for (int round = 0; round < 5; ++round) {
        expected.push_back(Frame(0x201, false, {0x01}));
        expected.push_back(Frame(0x202, false, {}, true, 2));
    }
    EXPECT_EQ(FramesUntilMarker(), expected);
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["rounds"], 5);
    EXPECT_EQ(summary["sent"], 10);
    EXPECT_EQ(summary["periodMs"], 20);
    EXPECT_EQ(summary["frames"][1]["text"], "202#R2");
    EXPECT_EQ(summary["frames"][1]["remote"], true);
    EXPECT_EQ(summary["frames"][1]["data"], nullptr);
    EXPECT_EQ(summary["frames"][0]["data"], "01");
    // No round goes before its time, and the first one less than a period after its time
    // (else it would have been skipped): whatever the machine's load, the four periods from
    // the first round to the last take more than three.
    EXPECT_GT(summary["elapsedMs"].get<double>(), 60.0);
    EXPECT_TRUE(summary["skipped"].is_number_unsigned());
    EXPECT_EQ(summary["interrupted"], false);

    // A count alone: the rounds one after the other.
    const ToolRun burst = Run({"send", "203#AA", "--count", "3"});
    ASSERT_EQ(burst.exitCode, 0) << burst.err;
    EXPECT_EQ(FramesUntilMarker(), std::vector<sim::CanFrame>(3, Frame(0x203, false, {0xAA})));
    EXPECT_TRUE(Contains(burst.out, "\nsent: 3 round(s), 3 frame(s)\n")) << burst.out;
}

TEST_F(ToolSendTest, CtrlCEndsARepetitionWithTheSummary) {
    auto send = Start({"send", "301#0102", "--period", "5"});
    ASSERT_TRUE(send->WaitForOutput("until interrupted (Ctrl-C):\n", kWait)) << send->Err();
    ASSERT_TRUE(
        log->WaitFor([](const std::vector<sim::CanFrame>& frames) { return frames.size() >= 5; }));
    send->Interrupt();
    const ToolRun run = send->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto frames = FramesUntilMarker();
    for (const auto& frame : frames)
        EXPECT_EQ(frame, Frame(0x301, false, {0x01, 0x02}));
    EXPECT_TRUE(Contains(run.out, "\nsent: " + std::to_string(frames.size()) + " round(s), " +
                                      std::to_string(frames.size()) + " frame(s)\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "  mean period: ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  skipped: ")) << run.out;
}

TEST_F(ToolSendTest, BadFramesAndArgumentsAreRefusedBeforeAnythingIsSent) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"send"}, "`tavikcan send` needs FRAME"},
        {{"send", "123"}, "frame '123': no '#' between identifier and data"},
        {{"send", "12#00"}, "frame '12#00': the identifier has 2 hex digits"},
        {{"send", "800#00"}, "frame '800#00': 11-bit identifiers go up to 7FF"},
        {{"send", "20000000#00"}, "frame '20000000#00': 29-bit identifiers go up to 1FFFFFFF"},
        {{"send", "123##1DEAD"}, "frame '123##1DEAD': CAN FD frames (##) are not supported"},
        {{"send", "123#000102030405060708"},
         "frame '123#000102030405060708': more than 8 data bytes"},
        {{"send", "123#ABC"}, "frame '123#ABC': the data ends in half a byte"},
        {{"send", "123#R9"}, "frame '123#R9': a remote frame's length is 0..8"},
        // The good frame before the bad one is not sent either.
        {{"send", "123#01", "123#XY"}, "frame '123#XY': 'X' in the data is no hex digit"},
        {{"send", "123#01", "--count", "0"}, "--count: value '0' is out of range"},
        {{"send", "123#01", "--period", "0"}, "--period: value '0' is out of range (at least 1)"},
        {{"send", "123#01", "--period", "60001"}, "--period: value '60001' is out of range"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
    }
    EXPECT_TRUE(FramesUntilMarker().empty());
}

}  // namespace
}  // namespace tavikcan::tool::test
