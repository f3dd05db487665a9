// Our files against independent readers and writers of the same formats: Debian's
// python3-can (its can.io readers and writers for candump logs, ASC and TRC, through
// reference_trace.py) and can-utils' log2asc and asc2log, both ways. They run on the
// Linux host, where the packages are (scripts/setup.sh installs them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "trace_samples.h"

namespace tavikcan::trace::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The output of a shell command and its exit status. Windows has no POSIX shell: the
// tests skip there before they get here.
std::string RunShell(const std::string& command, int& status) {
    std::string output;
#ifdef _WIN32
    (void)command;
    status = -1;
#else
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    status = ::pclose(pipe);
#endif
    return output;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One reference frame as reference_trace.py reads and writes it.
struct Seen {
    std::int64_t micros = 0;
    Json channel;
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    bool error = false;
    int dlc = 0;
    std::string data;  // hex, lower case
    bool rx = true;
};

std::string HexData(const Frame& frame) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; !frame.remote && i < frame.dlc; ++i) {
        text += digits[frame.data[i] >> 4];
        text += digits[frame.data[i] & 15];
    }
    return text;
}

class ReferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "python3-can and can-utils are Debian packages: these tests run on the "
                        "Linux host";
#else
        std::random_device random;
        folder = fs::path(::testing::TempDir()) /
                 ("tavikcan_trace_" + std::to_string(random()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
#endif
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }

    void NeedPythonCan() {
        int status = 0;
        RunShell(std::string(kPython) + " -c 'import can' 2>&1", status);
        if (status != 0)
            GTEST_SKIP() << "python3-can is not installed (apt-get install python3-can)";
    }
    void NeedCanUtils() {
        int status = 0;
        RunShell("command -v log2asc asc2log >/dev/null 2>&1", status);
        if (status != 0)
            GTEST_SKIP() << "can-utils is not installed (apt-get install can-utils)";
    }

    // python-can's reading of `path`.
    std::vector<Seen> PythonReads(Format format, const fs::path& path) {
        int status = -1;
        std::string output;
        output = RunShell(std::string(kPython) + " " TAVIKCAN_TRACE_REFERENCE_SCRIPT " read " +
                              FormatName(format) + " '" + path.string() + "'",
                          status);
        EXPECT_EQ(status, 0) << output;
        std::vector<Seen> frames;
        const Json list = Json::parse(output, nullptr, false);
        if (!list.is_array()) {
            ADD_FAILURE() << "not a JSON list: " << output;
            return frames;
        }
        for (const Json& f : list) {
            Seen seen;
            seen.micros = std::llround(f["t"].get<double>() * 1e6);
            seen.channel = f["ch"];
            seen.id = f["id"].get<std::uint32_t>();
            seen.extended = f["ext"].get<bool>();
            seen.remote = f["rtr"].get<bool>();
            seen.error = f["err"].get<bool>();
            seen.dlc = f["dlc"].get<int>();
            seen.data = f["data"].get<std::string>();
            seen.rx = f["rx"].get<bool>();
            frames.push_back(seen);
        }
        return frames;
    }

    // python-can writes `frames` into `path`; channels by `channelOf`.
    template <class ChannelOf>
    void PythonWrites(Format format, const fs::path& path, const std::vector<Frame>& frames,
                      ChannelOf channelOf) {
        Json list = Json::array();
        for (const Frame& frame : frames) {
            list.push_back({{"t", static_cast<double>(frame.timeMicros) / 1e6},
                            {"ch", channelOf(frame)},
                            {"id", frame.id},
                            {"ext", frame.extended},
                            {"rtr", frame.remote},
                            {"err", frame.error},
                            {"dlc", frame.dlc},
                            {"data", HexData(frame)},
                            {"rx", frame.direction != Direction::kTx}});
        }
        const fs::path input = folder / "frames.json";
        WriteFile(input, list.dump());
        int status = -1;
        std::string output;
        output = RunShell(std::string(kPython) + " " TAVIKCAN_TRACE_REFERENCE_SCRIPT " write " +
                              FormatName(format) + " '" + path.string() + "' < '" + input.string() +
                              "' 2>&1",
                          status);
        ASSERT_EQ(status, 0) << output;
    }

    void RunTool(const std::string& command) {
        int status = -1;
        std::string output;
        output = RunShell(command + " 2>&1", status);
        ASSERT_EQ(status, 0) << command << ": " << output;
    }

    static constexpr const char* kPython = "/usr/bin/python3";
    fs::path folder;
};

// Compares what a reference read of our file with what we wrote. `relative`: times from
// the first frame of each list (the reference counts from the file's start).
void ExpectSeen(const std::vector<Frame>& wrote, const std::vector<Seen>& seen, bool relative,
                const std::function<Json(const Frame&)>& channelOf, const std::string& file) {
    ASSERT_EQ(seen.size(), wrote.size()) << file;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " " + Describe(wrote[i]) + "\n" + file);
        const Frame& f = wrote[i];
        const Seen& s = seen[i];
        EXPECT_EQ(s.error, f.error);
        EXPECT_EQ(s.micros - (relative ? seen[0].micros : 0),
                  f.timeMicros - (relative ? wrote[0].timeMicros : 0));
        if (f.error) {
            continue;  // python-can keeps no identifier, channel or direction of one
        }
        EXPECT_EQ(s.channel, channelOf(f));
        EXPECT_EQ(s.id, f.id);
        EXPECT_EQ(s.extended, f.extended);
        EXPECT_EQ(s.remote, f.remote);
        EXPECT_EQ(s.dlc, f.dlc);
        EXPECT_EQ(s.data, HexData(f));
        EXPECT_EQ(s.rx, f.direction != Direction::kTx);
    }
}

// The number of a sample channel: 0 for can0, 1 for can1.
int ChannelIndex(const Frame& frame) {
    return frame.channel == "can1" || frame.channel == "2" ? 1 : 0;
}

std::vector<Frame> Without(std::vector<Frame> frames, bool remote, bool errors) {
    std::erase_if(frames,
                  [&](const Frame& f) { return (remote && f.remote) || (errors && f.error); });
    return frames;
}

TEST_F(ReferenceTest, PythonCanReadsOurFiles) {
    NeedPythonCan();
    const auto frames = SampleFrames();
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatTitle(format));
        const fs::path path = folder / (std::string("ours.") + FormatName(format));
        WriteFile(path, WriteText(format, frames));
        const auto seen = PythonReads(format, path);
        const std::string text = ReadFile(path);
        switch (format) {
            case Format::kCandumpLog:
                ExpectSeen(
                    frames, seen, false, [](const Frame& f) { return Json(f.channel); }, text);
                break;
            case Format::kVectorAsc:
                // python-can counts ASC channels from 0.
                ExpectSeen(
                    frames, seen, false, [](const Frame& f) { return Json(ChannelIndex(f)); },
                    text);
                break;
            case Format::kPeakTrc:
                // python-can reads data frames (DT) only, with the offsets from the start,
                // and the bus number as it stands.
                ExpectSeen(
                    Without(frames, true, true), seen, true,
                    [](const Frame& f) { return Json(ChannelIndex(f) + 1); }, text);
                break;
        }
    }
}

TEST_F(ReferenceTest, WeReadPythonCansFiles) {
    NeedPythonCan();
    const auto frames = SampleFrames();
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatTitle(format));
        const fs::path path = folder / (std::string("python.") + FormatName(format));
        std::vector<Frame> written = frames;
        if (format == Format::kCandumpLog) {
            PythonWrites(format, path, written, [](const Frame& f) { return Json(f.channel); });
        } else {
            // python-can writes no remote or error frames into TRC files.
            if (format == Format::kPeakTrc) {
                written = Without(frames, true, true);
            }
            PythonWrites(format, path, written,
                         [](const Frame& f) { return Json(ChannelIndex(f)); });
        }
        const std::string text = ReadFile(path);
        const Trace trace = ReadText(format, text);
        ASSERT_EQ(trace.frames.size(), written.size()) << text;
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i) + " " + Describe(written[i]) + "\n" + text);
            Frame expected = KeptBy(format, written[i]);
            // python-can writes a direction for every frame, Rx where it knows none; a
            // remote frame's length only into ASC; an error frame into ASC on channel 1.
            if (expected.direction == Direction::kUnknown && !expected.error) {
                expected.direction = Direction::kRx;
            }
            if (format == Format::kCandumpLog && expected.remote) {
                expected.dlc = 0;
            }
            if (expected.error) {
                expected.direction = Direction::kUnknown;
                expected.channel = format == Format::kCandumpLog ? "can0" : "1";
            }
            const Frame& got = trace.frames[i];
            // ASC and TRC: python-can's start is the first frame's time to the millisecond
            // (ASC) or a start time of its own (TRC): the times from the first frame count.
            if (format != Format::kCandumpLog) {
                expected.timeMicros -= written[0].timeMicros;
                Frame relative = got;
                relative.timeMicros -= trace.frames[0].timeMicros;
                EXPECT_TRUE(relative.SameAs(expected))
                    << Describe(relative) << " is not " << Describe(expected);
            } else {
                EXPECT_TRUE(got.SameAs(expected))
                    << Describe(got) << " is not " << Describe(expected);
            }
        }
    }
}

TEST_F(ReferenceTest, CanUtilsConvertOurFilesBothWays) {
    NeedCanUtils();
    const auto frames = SampleFrames();
    // Our candump log through log2asc (channels as the interfaces are listed) into our ASC
    // reader, and our ASC file through asc2log into our candump reader. Neither keeps the
    // start's fraction of a second (log2asc) or date (asc2log here): times from the first.
    struct Leg {
        Format ours;
        Format theirs;
        std::string command;
    };
    const Leg legs[] = {
        {Format::kCandumpLog, Format::kVectorAsc, "log2asc -I IN -O OUT can0 can1"},
        {Format::kVectorAsc, Format::kCandumpLog, "asc2log -I IN -O OUT"},
    };
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.command);
        const fs::path in = folder / (std::string("ours.") + FormatName(leg.ours));
        const fs::path out = folder / (std::string("theirs.") + FormatName(leg.theirs));
        WriteFile(in, WriteText(leg.ours, frames));
        std::string command = leg.command;
        command.replace(command.find("IN"), 2, "'" + in.string() + "'");
        command.replace(command.find("OUT"), 3, "'" + out.string() + "'");
        RunTool(command);
        const std::string text = ReadFile(out);
        const Trace trace = ReadText(leg.theirs, text);
        ASSERT_EQ(trace.frames.size(), frames.size()) << text;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i) + " " + Describe(frames[i]) + "\n" + text);
            Frame expected = KeptBy(leg.theirs, KeptBy(leg.ours, frames[i]));
            Frame got = trace.frames[i];
            expected.timeMicros -= frames[0].timeMicros;
            got.timeMicros -= trace.frames[0].timeMicros;
            if (expected.error) {
                // asc2log logs an error frame with eight zero bytes, log2asc with none.
                EXPECT_TRUE(got.error);
                EXPECT_EQ(got.id, kBusErrorClass);
                EXPECT_EQ(got.timeMicros, expected.timeMicros);
                continue;
            }
            if (expected.direction == Direction::kUnknown) {
                expected.direction = Direction::kRx;  // both write Rx where they know none
            }
            EXPECT_TRUE(got.SameAs(expected)) << Describe(got) << " is not " << Describe(expected);
        }
    }
}

}  // namespace
}  // namespace tavikcan::trace::test
