// `tavikcan monitor` as candump users expect it: candump's lines on screen, its log
// file format for canplayer and log2asc, its time stamp modes; and the end when the
// bridge goes away (exit code 4, said on stderr).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "frame_test_helpers.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;

// WaitForOutput returns as soon as the text is there, so this long limit costs time only in a test
// that fails.
constexpr auto kReady = 20s;  // generous: a loaded machine, a sanitizer build

// Seconds since the epoch on the wall clock, to compare with the tool's absolute time stamps. A
// double near 1.7e9 still resolves about 0.24 microseconds, finer than the six decimals of a
// stamp.
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

TEST_F(ToolTest, MonitorEndsWithExitCode4WhenTheBridgeGoesAway) {
    // Taken while the simulator still runs; the messages that name the port are compared after
    // Stop.
    const std::string port = std::to_string(simulator->Port());
    auto monitor = Start({"monitor", "--cob-id", "185"});
    // Stopping before this line would test a failed connect instead of a connection that is lost.
    ASSERT_TRUE(monitor->WaitForOutput("monitoring ", kReady)) << monitor->Err();
    simulator->Stop();
    // Without a check of the bridge it would run on until killed at the deadline.
    const ToolRun run = monitor->Finish(30s);
    // Finish kills the program at its deadline and then sets no exit code, so this check tells a
    // monitor that hangs from one that ends with the wrong code.
    EXPECT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Contains(run.err, "tavikcan: error: the bridge 127.0.0.1:" + port +
                                      " (bus can0) went away: connection to the bridge lost"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "monitoring 1 COB-ID(s) and emergencies on 127.0.0.1:" + port +
                                      " (bus can0) until interrupted (Ctrl-C)"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "counts:")) << "the counts so far still come: " << run.out;
}

// The bus load comes with the counts and, with --bus-load, every second: a share above 0
// on a timed bus with traffic (the nodes' heartbeats, frames injected), none on an untimed
// one, which says so instead of showing a made-up 0.
TEST_F(ToolTest, MonitorShowsTheBusLoadOfATimedBusAndThatAnUntimedOneHasNone) {
    // With --duration the monitor ends by itself, so Run can simply wait for it; the other runs
    // here need Interrupt.
    auto untimed = Run({"monitor", "--duration", "1", "--cob-id", "185"});
    ASSERT_EQ(untimed.exitCode, 0) << untimed.err;
    EXPECT_TRUE(Contains(untimed.out, "\n  bus load: untimed bus (no bit rate): no load\n"))
        << untimed.out;
    // JSON tells the two cases apart by null: a load of 0 would mean a timed bus without traffic.
    auto untimedJson = Run({"monitor", "--json", "--duration", "1", "--cob-id", "185"});
    EXPECT_TRUE(
        Contains(untimedJson.out, R"("busLoad":{"bitRate":0,"lastSecond":null,"sinceStart":null})"))
        << untimedJson.out;

    // The order matters: both untimed runs have to be over before the bus gets a bit rate, which
    // then holds for the rest of the test.
    simulator->SetBitRate(125'000);
    auto monitor = Start({"monitor", "--bus-load", "--cob-id", "185"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring ", kReady)) << monitor->Err();
    // These frames are on 0x321, not on the COB-ID asked for. On a real bus such a frame takes at
    // least 111 bits, so 50 of them fill about 44 ms at 125 kbit/s: some 4 % of a second, enough
    // to show with one decimal.
    for (std::uint8_t i = 0; i < 50; ++i) {
        simulator->InjectFrame(Frame(0x321, {i, 1, 2, 3, 4, 5, 6, 7}));
    }
    ASSERT_TRUE(monitor->WaitForOutput("bus load: ", kReady)) << monitor->Out();
    monitor->Interrupt();
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    const std::regex line(
        R"(bus load: (\d+\.\d) % over the last second, (\d+\.\d) % since start, at 125000 bit/s)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, line)) << run.out;
    // The sum, because either figure alone may round to 0.0: the last second can be one without
    // the burst. One of them above 0 is enough.
    EXPECT_GT(std::stod(match[1].str()) + std::stod(match[2].str()), 0.0) << match[0];
    // The line break and the two blanks ask for the indented line of the counts, as in the untimed
    // run; the expression above would match the text anywhere.
    EXPECT_TRUE(Contains(run.out, "\n  bus load: ")) << "and in the counts: " << run.out;

    // Two seconds leave room for a line of the kind that comes every second; the run then ends on
    // its own.
    auto json = Run({"monitor", "--json", "--bus-load", "--duration", "2", "--cob-id", "185"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, R"({"type":"busLoad","bitRate":125000,"lastSecond":)"))
        << json.out;
    // The character class takes numbers such as 0.5 or 4.4e-05 but not null, so a match already
    // proves that both loads are there.
    const std::regex summary(
        R"("busLoad":\{"bitRate":125000,"lastSecond":([0-9.e-]+),"sinceStart":([0-9.e-]+)\})");
    ASSERT_TRUE(std::regex_search(json.out, match, summary)) << json.out;
    // Group 2 is sinceStart. Nothing is injected in this run, so the last second is not required
    // to show any traffic.
    EXPECT_GT(std::stod(match[2].str()), 0.0);
}

// The log holds every frame the library delivered, in candump's format exactly; the
// screen shows them the way candump does, with the tool's reading after them.
TEST_F(ToolTest, MonitorLogsFramesInCandumpsFormat) {
    const std::string path = ::testing::TempDir() + "tool_monitor_test.log";
    // A log left by an earlier run must not add to the lines counted below.
    std::remove(path.c_str());
    // The ids are hexadecimal with or without 0x: 185 has to match the frames sent with 0x185
    // below.
    auto monitor = Start({"monitor", "--log", path, "--cob-id", "185", "--cob-id", "0x1ABCDEF"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring ", kReady)) << monitor->Err();
    const double before = NowSeconds();
    simulator->InjectFrame(Frame(0x185, {0x01, 0xAB}));
    // Each frame is awaited before the next one is sent, which fixes their order in the log and on
    // the screen.
    ASSERT_TRUE(monitor->WaitForOutput("PDO #1", kReady));
    simulator->InjectFrame(Frame(0x185, {}));
    ASSERT_TRUE(monitor->WaitForOutput("PDO #2", kReady));
    simulator->InjectFrame(Frame(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8}, true));
    // The frames are numbered per COB-ID, so this one is PDO #1 again. Waiting for that text would
    // succeed at once on the first frame's line; the id in candump's column is new.
    ASSERT_TRUE(monitor->WaitForOutput("  can0  01ABCDEF   [8]", kReady)) << monitor->Out();
    // An emergency of node 5 comes on 0x80 + 5 = 0x085, which no --cob-id asks for. Its data are
    // the error code with the low byte first (10 23), the error register and the five bytes given
    // here.
    simulator->GetNode(5).TriggerEmergency(0x2310, {1, 2, 3, 4, 5});
    ASSERT_TRUE(monitor->WaitForOutput("EMCY node 5", kReady));
    monitor->Interrupt();
    // Finish returns after the program has ended, so the log is complete when it is read below.
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const double after = NowSeconds();

    // The tool's reading starts where it would after 8 data bytes.
    const auto padded = [](const std::string& data) {
        // Eight bytes print as 8 * 2 digits and 7 blanks, 23 characters. "01 AB" has 5 and gets 18
        // blanks, then the two that separate the columns. Data longer than 23 characters would
        // make the subtraction wrap around.
        return data + std::string(23 - data.size(), ' ') + "  ";
    };
    // The leading line break pins each part to the start of a line. The emergency's part stops
    // after the error code, since the register that follows is not a fixed value here.
    for (const std::string& part :
         {"\n  can0  185   [2]  " + padded("01 AB") + "PDO #1\n",
          "\n  can0  185   [0]  " + padded("") + "PDO #2\n",
          "\n  can0  01ABCDEF   [8]  " + padded("01 02 03 04 05 06 07 08") + "PDO #1\n",
          std::string("\n  can0  085   [8]  10 23 ")}) {
        EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
    }
    EXPECT_TRUE(Contains(run.out, "EMCY node 5 error code 0x2310 register 0x")) << run.out;

    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    const auto lines = Lines(content.str());
    // canplayer reads "(%ld.%06ld) %s %s": time, interface, ID#DATA in upper-case hex.
    const std::regex format(
        R"(\((\d{10})\.(\d{6})\) can0 ([0-9A-F]{3}|[0-9A-F]{8})#([0-9A-F]{2}){0,8})");
    // Two hex digits and the terminating zero. The error register (0x1001) is read from the
    // simulated node, so the test does not depend on which bits the emergency set.
    char reg[3];
    std::snprintf(reg, sizeof reg, "%02X",
                  static_cast<unsigned>(simulator->GetNode(5).ReadUnsigned(0x1001, 0)));
    const std::vector<std::string> frames = {"185#01AB", "185#", "01ABCDEF#0102030405060708",
                                             "085#1023" + std::string(reg) + "0102030405"};
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), frames.size()) << content.str();
    double previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        // regex_match has to cover the whole line, so anything before the time stamp or after the
        // data fails too.
        ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].find("can0 ") + 5), frames[i]);
        const double time = std::stod(match[1].str() + "." + match[2].str());
        // A second of slack on either side of the test's own clock; the order from line to line is
        // checked without any.
        EXPECT_GE(time, before - 1) << lines[i];
        EXPECT_LE(time, after + 1) << lines[i];
        EXPECT_GE(time, previous) << lines[i];
        previous = time;
    }
    std::remove(path.c_str());
}

// candump -t a|d|z: absolute is near now, zero starts at 0.000000 and never goes back,
// delta starts at 0.000000 and is never negative.
TEST_F(ToolTest, MonitorTimeStampsHaveCandumpsModes) {
    struct Case {
        const char* mode;
        bool absolute;
        bool nonDecreasing;
    };
    // Both spellings are used, the full word and candump's letter. Delta is the one mode whose
    // values may fall, because each is the gap to the frame before it.
    const Case cases[] = {{"absolute", true, true}, {"z", false, true}, {"delta", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto monitor = Start({"monitor", "--time", c.mode, "--cob-id", "185"});
        ASSERT_TRUE(monitor->WaitForOutput("monitoring ", kReady)) << monitor->Err();
        const double before = NowSeconds();
        // The payload counts 1 to 3, which the expression below finds as 01 to 03.
        for (std::uint8_t i = 1; i <= 3; ++i) {
            simulator->InjectFrame(Frame(0x185, {i}));
            ASSERT_TRUE(monitor->WaitForOutput("PDO #" + std::to_string(i), kReady));
        }
        monitor->Interrupt();
        const ToolRun run = monitor->Finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const double after = NowSeconds();

        // Absolute stamps have ten digits before the point, relative ones are filled up to three,
        // as in 000.000000; a stamp in the wrong mode therefore does not match.
        const std::regex line(c.absolute
                                  ? R"(\((\d{10}\.\d{6})\)  can0  185   \[1\]  0[1-3] +PDO #\d)"
                                  : R"(\((\d{3}\.\d{6})\)  can0  185   \[1\]  0[1-3] +PDO #\d)");
        std::vector<double> times;
        for (const auto& text : Lines(run.out)) {
            std::smatch match;
            // Other output, such as the opening line and the counts, is passed over. The check for
            // exactly three stamps then catches a frame line whose format is off.
            if (std::regex_match(text, match, line))
                times.push_back(std::stod(match[1].str()));
        }
        ASSERT_EQ(times.size(), 3u) << run.out;
        if (c.absolute) {
            EXPECT_GE(times.front(), before - 1);
            EXPECT_LE(times.back(), after + 1);
        } else {
            EXPECT_TRUE(Contains(run.out, "(000.000000)  can0  185   [1]  01")) << run.out;
        }
        for (std::size_t i = 1; i < times.size(); ++i) {
            // Gaps of 0, 0.030 and 0.010 are right for delta, where each value need only reach 0;
            // as stamps of mode z they would fail, since 0.010 is below 0.030.
            EXPECT_GE(times[i], c.nonDecreasing ? times[i - 1] : 0.0) << run.out;
        }
    }
}

TEST_F(ToolTest, MonitorRefusesALogFileItCannotWrite) {
    const ToolRun run = Run({"monitor", "--log", "/nonexistent/folder/monitor.log"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err,
                         "tavikcan: error: cannot open the log file "
                         "'/nonexistent/folder/monitor.log': No such file or directory"))
        << run.err;
    EXPECT_EQ(simulator->ClientsConnected(), 0u) << "it stops before it connects";
}

// Paths are UTF-8 on every platform: on Windows neither the arguments nor the file
// name go through the ANSI code page, which cannot hold these names.
TEST_F(ToolTest, MonitorTakesPathsWithNonAsciiCharacters) {
    // Written as escapes, the bytes do not depend on the compiler's source character set. A hex
    // escape takes in every hex digit after it, so the character that follows the last one must
    // not be a digit or a letter from a to f.
    const std::string name = "tool_monitor_\xC3\xBC\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.log";
    const std::string missing = "/nonexistent/\xC3\xA4\xE6\x97\xA5/monitor.log";
    const ToolRun refused = Run({"monitor", "--log", missing});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    // The path has to come back byte for byte, which also covers the way stderr is written.
    EXPECT_TRUE(Contains(refused.err, "cannot open the log file '" + missing + "'")) << refused.err;

    // A path built from a u8string takes the bytes as UTF-8. From a plain std::string, Windows
    // would read them in its own narrow code page and name another file.
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) /
        std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::filesystem::remove(path);
    // The way back: arguments are passed as std::string, so the UTF-8 bytes are copied into one
    // unchanged.
    const std::u8string utf8Path = path.u8string();
    auto monitor = Start(
        {"monitor", "--log", std::string(utf8Path.begin(), utf8Path.end()), "--cob-id", "185"});
    ASSERT_TRUE(monitor->WaitForOutput("monitoring ", kReady)) << monitor->Err();
    simulator->InjectFrame(Frame(0x185, {0x2A}));
    ASSERT_TRUE(monitor->WaitForOutput("PDO #1", kReady)) << monitor->Out();
    monitor->Interrupt();
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::stringstream content;
    {
        // The block closes the file before it is removed below; Windows does not delete a file
        // that is open this way.
        std::ifstream file(path);
        content << file.rdbuf();
    }
    EXPECT_TRUE(Contains(content.str(), " can0 185#2A\n")) << content.str();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavikcan::tool::test
