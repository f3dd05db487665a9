// `tavikcan sdo write|read --file`: whole files as domain values (the built-in device's
// data buffer, an EDS device's domain, firmware into 0x1F50), the failures that must
// leave files alone, and the progress bar on a terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_folder.h"
#include "tool_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A device with a program-download object, as firmware targets have: 0x1F50:01 is a
// domain (the simulator gives an EDS domain 64 KiB).
constexpr const char* kFirmwareEds = R"([DeviceInfo]
VendorName=TavikCan tests
ProductName=Firmware target

[MandatoryObjects]
SupportedObjects=1
1=0x1000

[OptionalObjects]
SupportedObjects=1
1=0x1F50

[1000]
ParameterName=Device type
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=0
PDOMapping=0

[1F50]
ParameterName=Program data
ObjectType=0x8
SubNumber=2

[1F50sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=const
DefaultValue=1
PDOMapping=0

[1F50sub1]
ParameterName=Program number 1
ObjectType=0x7
DataType=0x000F
AccessType=rw
PDOMapping=0
)";

constexpr std::uint8_t kEdsNode = 7;       // the sample I/O device: 0x2000 takes 64 KiB
constexpr std::uint8_t kFirmwareNode = 8;  // kFirmwareEds

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

#ifndef _WIN32
unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Reads a FIFO on a thread of its own, as another program would, everything up to the
// end of file (which comes once a writer has come and gone). Opened for reading before the
// tool starts, without waiting for a writer, so that the test never hangs on it: the
// thread gives up after a generous deadline.
class FifoReader {
  public:
    explicit FifoReader(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot open the FIFO";
            return;
        }
        thread_ = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + 30s;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                pollfd ready{fd_, POLLIN, 0};
                // Until data, or a writer that closed again: no hang-up before any writer.
                if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
                    return;
                char buffer[4096];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n == 0)
                    return;
                if (n > 0)
                    text_.append(buffer, static_cast<std::size_t>(n));
                else if (errno != EINTR && errno != EAGAIN)
                    return;
            }
        });
    }
    ~FifoReader() {
        Finish("");
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Writes `bytes` as a writer after the tool (none when the FIFO is gone) and returns
    // all the reader got.
    std::string Finish(const std::string& bytes) {
        if (thread_.joinable()) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) < 0)
                    ADD_FAILURE() << "cannot write the FIFO";
                ::close(fd);
            }
            thread_.join();
        }
        return text_;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    std::thread thread_;
    std::string text_;  // the reader thread's until joined
};
#endif

// Nodes 5 and 6 (built-in), 7 (sample EDS) and 8 (firmware EDS), and a folder of the test's
// own for the files.
class ToolFileTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped())
            return;
        // Other builds may run the same tests at the same time: a name of its own.
        folder = MakeTestFolder("tavikcan_sdo_file_");
        firmwareEds = folder / "firmware_target.eds";
        std::ofstream(firmwareEds) << kFirmwareEds;
#ifndef TAVIKCAN_EDS_WITHOUT_INIH
        simulator->AddEdsNode(kEdsNode, std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
        simulator->AddEdsNode(kFirmwareNode, firmwareEds);
#endif
    }

    // The built-in node's data buffer, each frame `delay` late on the bus and segmented:
    // 4096 bytes take 586 segments, 2 * 586 * `delay` in all.
    std::vector<std::string> SlowWrite(const fs::path& input, std::chrono::milliseconds delay) {
        WriteFile(input, Pattern(4096, 3));
        simulator->SetFrameDelay(delay);
        return {"sdo", "write", "5", "2000", "--file", Utf8(input)};
    }
    void TearDown() override {
        RemoveTestFolder(folder);
    }

    fs::path folder;
    fs::path firmwareEds;
};

TEST_F(ToolFileTest, FilesRoundTripThroughDomainsOfEveryDevice) {
    struct Case {
        const char* name;
        std::uint8_t node;
        std::vector<std::string> entry;  // INDEX[:SUB] and options naming it
        std::uint16_t index;
        std::uint8_t subindex;
        std::size_t size;
    };
    const std::string sampleEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds";
    const Case cases[] = {
        {"built-in data buffer", 5, {"2000"}, 0x2000, 0, 3000},
        {"empty file", 5, {"2000:00"}, 0x2000, 0, 0},
        // Larger than a plain read takes (4096): --file reads domains whole.
        {"EDS domain by name", kEdsNode, {"Data buffer", "--eds", sampleEds}, 0x2000, 0, 40000},
        {"firmware", kFirmwareNode, {"1F50", "1", "--eds", Utf8(firmwareEds)}, 0x1F50, 1, 50000},
    };
    for (const Case& c : cases) {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        if (c.node != 5)
            continue;  // no EDS reader in this build: no EDS devices
#endif
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = Pattern(c.size, c.node);
        // Non-ASCII names: UTF-8 on every platform, never the Windows code page.
        const fs::path input = folder / fs::path(u8"firmware_\u00fc\u65e5.bin");
        const fs::path output = folder / fs::path(u8"read_back_\u00e9.bin");
        WriteFile(input, bytes);
        WriteFile(output, {'o', 'l', 'd'});  // replaced by the read

        std::vector<std::string> write = {"sdo", "write", std::to_string(c.node)};
        write.insert(write.end(), c.entry.begin(), c.entry.end());
        write.insert(write.end(), {"--file", Utf8(input)});
        const ToolRun written = Run(write);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        EXPECT_TRUE(Contains(written.out, ": wrote " + std::to_string(c.size) + " byte(s) from " +
                                              Utf8(input) + "\n"))
            << written.out;
        EXPECT_EQ(simulator->GetNode(c.node).Read(c.index, c.subindex), bytes);

        std::vector<std::string> read = {"sdo", "read", std::to_string(c.node)};
        read.insert(read.end(), c.entry.begin(), c.entry.end());
        read.insert(read.end(), {"--file", Utf8(output), "--json"});
        const ToolRun back = Run(read);
        ASSERT_EQ(back.exitCode, 0) << back.err;
        const auto result = nlohmann::json::parse(back.out);
        EXPECT_EQ(result["size"], c.size) << back.out;
        EXPECT_EQ(result["file"], Utf8(output)) << back.out;
        EXPECT_EQ(ReadFile(output), bytes);
        EXPECT_EQ(FileNames(folder).size(), 3u) << "no temporary file stays behind";
    }
}

// What fails leaves the output file as it was and no temporary file beside it.
TEST_F(ToolFileTest, FailuresAreReportedAndLeaveFilesAlone) {
    simulator->GetNode(5).Write(0x2000, 0, Pattern(3000, 1));
    const fs::path tooLarge = folder / "too_large.bin";
    WriteFile(tooLarge, Pattern(5000, 2));  // the data buffer takes 4096 bytes
    const fs::path output = folder / "out.bin";
    WriteFile(output, {'o', 'l', 'd'});
    const std::string missing = Utf8(folder / "missing.bin");
    const std::string unwritable = Utf8(folder / "no_such_folder" / "out.bin");
    const std::vector<std::string> before = FileNames(folder);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
        bool reachesNode;
    };
    const Case cases[] = {
        {{"sdo", "write", "5", "2000", "--file", Utf8(tooLarge)},
         6,
         "the node aborted the transfer, abort code 0x06070012",
         true},
        {{"sdo", "read", "5", "2000", "--file", Utf8(output), "--max-size", "100"},
         1,
         "node 5 0x2000:00: the object holds 3000 bytes, more than the read limit of 100 bytes "
         "(raise it with --max-size); '" +
             Utf8(output) + "' was not written",
         true},
        {{"sdo", "read", "5", "2FFF", "--file", Utf8(output)}, 6, "abort code 0x06020000", true},
        {{"sdo", "write", "5", "2000", "--file", missing},
         1,
         "cannot read '" + missing + "'",
         false},
        {{"sdo", "read", "5", "2000", "--file", unwritable},
         1,
         "cannot write '" + unwritable + "'",
         false},
        {{"sdo", "read", "5", "2000", "--file", Utf8(folder)}, 1, "it is a folder", false},
        {{"sdo", "write", "5", "2000", "--file", Utf8(tooLarge), "--type", "u8"},
         2,
         "--type does not go with it",
         false},
        {{"sdo", "write", "5", "2000", "0", "7", "--file", Utf8(tooLarge)},
         2,
         "a VALUE ('7') and --file do not go together",
         false},
        {{"sdo", "write", "5", "2000"}, 2, "VALUE is required (or --file PATH)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const std::uint64_t requests = simulator->GetNode(5).SdoRequestsReceived();
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(simulator->GetNode(5).SdoRequestsReceived() > requests, c.reachesNode)
            << "files are checked before anything is sent";
        EXPECT_EQ(ReadFile(output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(FileNames(folder), before);
    }
}

// A node that aborts half-way through: the abort is reported with its code, and a read
// leaves the file as it was.
TEST_F(ToolFileTest, ANodeThatAbortsMidTransferLeavesTheFileAsItWas) {
    simulator->GetNode(5).Write(0x2000, 0, Pattern(4096, 5));
    const fs::path input = folder / "image.bin";
    WriteFile(input, Pattern(4096, 6));
    const fs::path output = folder / "out.bin";
    struct Case {
        const char* name;
        const char* blockMinimum;
        std::vector<std::string> args;
        std::uint64_t abortAt;  // the node's SDO requests until it aborts
    };
    const Case cases[] = {
        {"segmented write", "0", {"sdo", "write", "5", "2000", "--file", Utf8(input)}, 20},
        {"segmented read", "0", {"sdo", "read", "5", "2000", "--file", Utf8(output)}, 20},
        {"block write", "64", {"sdo", "write", "5", "2000", "--file", Utf8(input)}, 200},
        // initiate, start, the first sub-block's acknowledgement
        {"block read", "64", {"sdo", "read", "5", "2000", "--file", Utf8(output)}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(output, {'o', 'l', 'd'});
        const ScopedEnvironment protocol("TAVIKCAN_SDO_BLOCK_MIN", c.blockMinimum);
        // On the bus thread: when the node's request number `after` goes over the bus, the
        // node answers it (or, in a sub-block, the next one it answers) with an abort.
        struct Trigger {
            sim::Node node;
            std::uint64_t after;
            std::atomic<std::uint64_t> seen{0};
        };
        auto trigger = std::make_shared<Trigger>(simulator->GetNode(5), c.abortAt);
        const auto observer = simulator->AddFrameObserver([trigger](const sim::CanFrame& f) {
            if (f.id == 0x605 && ++trigger->seen == trigger->after)
                trigger->node.AbortNextTransfer(0x08000020);
        });
        const ToolRun run = Run(c.args);
        simulator->RemoveFrameObserver(observer);
        // The abort answers request `after` at the latest: the ones before went through.
        EXPECT_GE(trigger->seen.load(), c.abortAt) << "the abort came mid-transfer";
        EXPECT_EQ(run.exitCode, 6) << run.err;
        EXPECT_TRUE(Contains(run.err, "abort code 0x08000020")) << run.err;
        EXPECT_EQ(ReadFile(output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(FileNames(folder).size(), 3u) << "no temporary file stays behind";
    }
}

// A pipe (or a file) gets no bar, however long the transfer.
TEST_F(ToolFileTest, NoProgressBarWhenStderrIsNoTerminal) {
    const ScopedEnvironment segmented("TAVIKCAN_SDO_BLOCK_MIN", "0");
    const ToolRun piped = Run(SlowWrite(folder / "image.bin", 2ms));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "") << "no control characters for a pipe";
    EXPECT_TRUE(Contains(piped.out, ": wrote 4096 byte(s)")) << piped.out;
}

// On a terminal a transfer longer than a second shows its bar, redrawn in place and
// finished with a line break; a quick one gets none. A failure wipes the bar before the
// error.
TEST_F(ToolFileTest, ProgressBarOnATerminalForTransfersLongerThanASecond) {
    if (!CanGiveATerminal())
        GTEST_SKIP() << "the runner cannot give the tool a terminal for stderr and read it back "
                        "(a Windows console is no pipe)";
    const auto onTerminal = [this](std::vector<std::string> args) {
        for (const auto& option : BridgeOptions())
            args.push_back(option);
        return args;
    };
    const fs::path input = folder / "image.bin";
    WriteFile(input, Pattern(4096, 3));
    const ToolRun quick = RunTool(onTerminal({"sdo", "write", "5", "2000", "--file", Utf8(input)}),
                                  60s, {.stderrTerminal = true});
    ASSERT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_EQ(quick.err, "") << "a quick transfer stays quiet";

    const ScopedEnvironment segmented("TAVIKCAN_SDO_BLOCK_MIN", "0");
    const ToolRun slow = RunTool(onTerminal(SlowWrite(input, 2ms)), 60s, {.stderrTerminal = true});
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    EXPECT_EQ(slow.err.rfind("\r[", 0), 0u) << slow.err;
    EXPECT_TRUE(Contains(slow.err, " left")) << slow.err;
    EXPECT_TRUE(Contains(slow.err, "\r[################] 100%  4.0 KiB / 4.0 KiB  ")) << slow.err;
    EXPECT_EQ(slow.err.back(), '\n') << slow.err;
    EXPECT_TRUE(Contains(slow.out, ": wrote 4096 byte(s)")) << slow.out;

    // Slower still (about five seconds): the node falls silent on the way.
    ToolProcess tool(TAVIKCAN_TOOL_PATH, onTerminal(SlowWrite(input, 4ms)),
                     {.stderrTerminal = true});
    ASSERT_TRUE(tool.WaitForOutput(" left", 30s, true)) << tool.Err();
    simulator->GetNode(5).SetSilent(true);
    const ToolRun failed = tool.Finish();
    EXPECT_EQ(failed.exitCode, 5) << failed.err;
    const std::size_t error = failed.err.find("tavikcan: error: ");
    ASSERT_NE(error, std::string::npos) << failed.err;
    ASSERT_GE(error, 2u) << failed.err;
    EXPECT_EQ(failed.err[error - 1], '\r') << failed.err;
    const std::size_t wipe = failed.err.find_last_not_of(' ', error - 2);
    ASSERT_NE(wipe, std::string::npos) << failed.err;
    EXPECT_EQ(failed.err[wipe], '\r') << "the bar's line blanked: " << failed.err;
    EXPECT_GE(error - 1 - wipe, 40u) << "as wide as the bar was";
}

// A read puts the value where PATH leads without changing what PATH is: a regular file is
// replaced whole and keeps its mode, a link stays a link, a device stays a device.
TEST_F(ToolFileTest, AReadReplacesOnlyRegularFilesAndWritesWhatElseIsThere) {
    const std::vector<std::uint8_t> value = Pattern(300, 9);
    simulator->GetNode(5).Write(0x2000, 0, value);
    struct Case {
        const char* name;
        fs::path path;                 // PATH of the read
        std::function<void()> before;  // makes what PATH is
        std::function<void()> after;   // checks it
    };
    const fs::path regular = folder / "regular.bin";
    const fs::path fresh = folder / "fresh.bin";
    std::vector<Case> cases = {
        {"regular file", regular,
         [&] {
             WriteFile(regular, {'o', 'l', 'd'});
         },
         [&] { EXPECT_EQ(ReadFile(regular), value); }},
        {"new path", fresh, [] {},
         [&] {
             EXPECT_TRUE(fs::is_regular_file(fresh));
             EXPECT_EQ(ReadFile(fresh), value);
         }},
    };
#ifdef _WIN32
    const fs::path hidden = folder / "hidden.bin";
    cases.push_back({"a hidden file stays hidden", hidden,
                     [&] {
                         WriteFile(hidden, {'o', 'l', 'd'});
                         SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
                     },
                     [&] {
                         EXPECT_EQ(ReadFile(hidden), value);
                         EXPECT_NE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
                     }});
    cases.push_back({"NUL", "NUL", [] {}, [] {}});
#else
    const fs::path owners = folder / "owner_only.bin";
    const fs::path link = folder / "link.bin";
    const fs::path target = folder / "target.bin";
    const fs::path dangling = folder / "dangling.bin";
    const fs::path made = folder / "made_by_the_read.bin";
    cases.push_back({"a 0600 file keeps its mode", owners,
                     [&] {
                         WriteFile(owners, {'o', 'l', 'd'});
                         fs::permissions(owners, fs::perms::owner_read | fs::perms::owner_write);
                     },
                     [&] {
                         EXPECT_EQ(ReadFile(owners), value);
                         EXPECT_EQ(ModeOf(owners), 0600u);
                     }});
    cases.push_back({"symbolic link", link,
                     [&] {
                         WriteFile(target, {'o', 'l', 'd'});
                         fs::create_symlink("target.bin", link);
                     },
                     [&] {
                         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
                         EXPECT_EQ(fs::read_symlink(link), fs::path("target.bin"));
                         EXPECT_EQ(ReadFile(target), value);
                     }});
    cases.push_back({"dangling link", dangling, [&] { fs::create_symlink(made, dangling); },
                     [&] {
                         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
                         EXPECT_EQ(ReadFile(made), value);
                     }});
    // Any user may write /dev/null; a replaced one would break the machine.
    cases.push_back(
        {"/dev/null", "/dev/null", [] {}, [] { EXPECT_TRUE(fs::is_character_file("/dev/null")); }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const ToolRun run = Run({"sdo", "read", "5", "2000", "--file", Utf8(c.path)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, ": read 300 byte(s) into " + Utf8(c.path))) << run.out;
        c.after();
        for (const std::string& name : FileNames(folder))
            EXPECT_FALSE(Contains(name, ".part")) << "no temporary file stays behind: " << name;
    }
}

#ifndef _WIN32
// A FIFO gets the value written into it, once the value is there: the reader sees all of
// it, and no regular file takes the FIFO's place.
TEST_F(ToolFileTest, AFifoIsWrittenDirectly) {
    const std::vector<std::uint8_t> value = Pattern(3000, 4);
    simulator->GetNode(5).Write(0x2000, 0, value);
    const fs::path fifo = folder / "value.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    const ToolRun run = Run({"sdo", "read", "5", "2000", "--file", Utf8(fifo)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string got = reader.Finish("");
    EXPECT_EQ(got.size(), value.size());
    EXPECT_TRUE(got == Text(value)) << "the reader got the value";
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"firmware_target.eds", "value.fifo"}));
}
#endif

// "-" is standard input for a write and standard output for a read, byte for byte (binary
// mode on Windows: "\r\n" and Ctrl-Z come through).
TEST_F(ToolFileTest, ADashIsStandardInputOrOutput) {
    const std::vector<std::uint8_t> input = {'a', '\r', '\n', 0x1A, 'b', 0x00, 0xFF, '\n'};
    std::vector<std::string> write = {"sdo", "write", "5", "2000", "--file", "-"};
    for (const auto& option : BridgeOptions())
        write.push_back(option);
    const ToolRun written = RunToolWithInput(write, Text(input));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(Contains(written.out, ": wrote 8 byte(s) from standard input")) << written.out;
    EXPECT_EQ(simulator->GetNode(5).Read(0x2000, 0), input);

    // Every byte value; no "\r\n" among them, which the runner reads back as "\n" on
    // Windows.
    std::vector<std::uint8_t> every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i);
    simulator->GetNode(5).Write(0x2000, 0, every);
    const ToolRun read = Run({"sdo", "read", "5", "2000", "--file", "-"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, Text(every)) << "stdout holds the value and nothing else";
    EXPECT_TRUE(Contains(read.err, "node 5 0x2000:00: read 256 byte(s) to standard output"))
        << read.err;

    const ToolRun json = Run({"sdo", "read", "5", "2000", "--file", "-", "--json"});
    EXPECT_EQ(json.exitCode, 2) << json.err;
    EXPECT_TRUE(Contains(json.err, "--file - puts the value on stdout")) << json.err;
    EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"firmware_target.eds"}));
}

#ifndef _WIN32
// A read that fails half-way leaves whatever PATH is as it was: the file, its mode, the
// link, a FIFO never opened (its reader still waits), a new path not made.
TEST_F(ToolFileTest, AReadFailingMidTransferLeavesEveryKindOfPathAsItWas) {
    simulator->GetNode(5).Write(0x2000, 0, Pattern(4096, 5));
    const ScopedEnvironment segmented("TAVIKCAN_SDO_BLOCK_MIN", "0");
    const fs::path owners = folder / "owner_only.bin";
    const fs::path link = folder / "link.bin";
    const fs::path target = folder / "target.bin";
    const fs::path dangling = folder / "dangling.bin";
    const fs::path fifo = folder / "value.fifo";
    const fs::path fresh = folder / "fresh.bin";
    WriteFile(owners, {'o', 'l', 'd'});
    fs::permissions(owners, fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(target, {'o', 'l', 'd'});
    fs::create_symlink("target.bin", link);
    fs::create_symlink("made_by_the_read.bin", dangling);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> before = FileNames(folder);
    for (const fs::path& path : {owners, link, dangling, fifo, fresh}) {
        SCOPED_TRACE(Utf8(path.filename()));
        std::optional<FifoReader> reader;
        if (path == fifo)
            reader.emplace(fifo);
        // The node aborts its answer to the 20th request of the read.
        auto seen = std::make_shared<std::atomic<int>>(0);
        const auto observer = simulator->AddFrameObserver([this, seen](const sim::CanFrame& f) {
            if (f.id == 0x605 && ++*seen == 20)
                simulator->GetNode(5).AbortNextTransfer(0x08000020);
        });
        const ToolRun run = Run({"sdo", "read", "5", "2000", "--file", Utf8(path)});
        simulator->RemoveFrameObserver(observer);
        EXPECT_GE(seen->load(), 20) << "the abort came mid-transfer";
        EXPECT_EQ(run.exitCode, 6) << run.err;
        if (reader) {
            EXPECT_EQ(reader->Finish("second writer"), "second writer")
                << "the tool never opened the FIFO: its reader got no end of file";
        }
        EXPECT_EQ(FileNames(folder), before);
    }
    EXPECT_EQ(ReadFile(owners), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ModeOf(owners), 0600u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_fifo(fifo));
}
#endif

}  // namespace
}  // namespace tavikcan::tool::test
