// `tavikcan sdo read`: a type that does not fit the object is refused rather than shown as
// something the node does not hold, and the host's buffer follows the size the node
// announces rather than --max-size.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kEdsNode = 7;  // the sample I/O device: 0x2000 is a domain of 64 KiB
constexpr const char* kGiB = "1073741824";

bool IsUploadInitiate(const sim::CanFrame& frame, std::uint32_t node) {
    const std::uint8_t command = frame.data[0];
    // Plain upload (0x40), or a block upload's initiate (client command 5, subcommand 0).
    return frame.id == 0x600 + node && frame.dlc == 8 &&
           (command == 0x40 || (command & 0xE3) == 0xA0);
}

// Nodes 5 and 6 (built-in) and 7 (sample EDS); the upload requests each node got.
class ToolReadTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped())
            return;
#ifndef TAVIKCAN_EDS_WITHOUT_INIH
        simulator->AddEdsNode(kEdsNode, std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
#endif
        observer_ = simulator->AddFrameObserver([uploads = uploads_](const sim::CanFrame& f) {
            for (std::uint32_t node : {5u, 7u}) {
                if (IsUploadInitiate(f, node))
                    ++(*uploads)[node == 5 ? 0 : 1];
            }
        });
    }
    void TearDown() override {
        if (simulator)
            simulator->RemoveFrameObserver(observer_);
        RemoveTestFolder(folder_);
    }

    int Uploads(std::uint8_t node) const {
        return (*uploads_)[node == 5 ? 0 : 1].load();
    }
    void ClearUploads() {
        for (auto& count : *uploads_)
            count = 0;
    }

    // A folder of the test's own, made when a case first needs one.
    fs::path Folder() {
        if (folder_.empty()) {
            folder_ = MakeTestFolder("tavikcan_sdo_read_");
        }
        return folder_;
    }

  private:
    std::shared_ptr<std::array<std::atomic<int>, 2>> uploads_ =
        std::make_shared<std::array<std::atomic<int>, 2>>();
    std::uint64_t observer_ = 0;
    fs::path folder_;
};

// 0x1017 holds 2 bytes: as u32 or u8 it would show a value the node does not hold.
TEST_F(ToolReadTest, ATypeOfAnotherSizeThanTheObjectIsRefused) {
    simulator->GetNode(5).WriteUnsigned(0x1017, 0, 500);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* text;  // on stdout for success, stderr for a refusal
    };
    const Case cases[] = {
        {{"1017", "--type", "u32"}, 2, "node 5 0x1017:00 holds 2 bytes; u32 takes 4"},
        {{"1017", "--type", "i8"}, 2, "node 5 0x1017:00 holds 2 bytes; i8 takes 1"},
        {{"1017", "--type", "f64"}, 2, "holds 2 bytes; f64 takes 8"},
        {{"1017", "--type", "u16"}, 0, "node 5 0x1017:00 = 500 (0x01F4)"},
        // Types of any length take what there is.
        {{"1017", "--type", "hex"}, 0, "= F4 01"},
        {{"1008", "--type", "str"}, 0, "= \"TavikCan sim I/O 401\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"sdo", "read", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(c.exitCode == 0 ? run.out : run.err, c.text)) << run.out << run.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "") << "no value shown";
        }
    }
    const ToolRun json = Run({"sdo", "read", "5", "1017", "--type", "u32", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["error"], "node 5 0x1017:00 holds 2 bytes; u32 takes 4");
    EXPECT_EQ(document["exitCode"], 2);

#ifndef TAVIKCAN_EDS_WITHOUT_INIH
    // An EDS file that gives the object another size: shown as the bytes it holds, with
    // a warning.
    const fs::path eds = Folder() / "wrong_size.eds";
    std::ofstream(eds) << "[1017]\nParameterName=Heartbeat\nDataType=0x0007\nAccessType=rw\n";
    const ToolRun fromEds = Run({"sdo", "read", "5", "1017", "--eds", eds.string()});
    EXPECT_EQ(fromEds.exitCode, 0) << fromEds.err;
    EXPECT_TRUE(Contains(fromEds.out, "= F4 01")) << fromEds.out;
    EXPECT_TRUE(Contains(fromEds.err, "holds 2 bytes, but the EDS file gives it 4 bytes"))
        << fromEds.err;
#endif
}

// An entry that fits the first buffer takes one transfer, however large --max-size; a
// larger one takes a second, into a buffer of the size the node announced.
TEST_F(ToolReadTest, ReadsTakeOneTransferUnlessTheEntryOutgrowsTheFirstBuffer) {
    simulator->GetNode(5).Write(0x2000, 0, std::vector<std::uint8_t>(3000, 0x5A));
    struct Case {
        const char* name;
        std::uint8_t node;
        std::size_t size;  // written to 0x2000 first; 0 for 0x1008
        std::vector<std::string> options;
        int exitCode;
        int uploads;
    };
    const Case cases[] = {
        {"small object, 1 GiB limit", 5, 0, {"--max-size", kGiB}, 0, 1},
        {"into a file", 5, 3000, {"--file", "out.bin"}, 0, 1},
        {"into a file, 1 GiB limit", 5, 3000, {"--file", "out.bin", "--max-size", kGiB}, 0, 1},
        {"over the limit: refused on the announcement",
         5,
         3000,
         {"--file", "out.bin", "--max-size", "100"},
         1,
         1},
        {"larger than the first buffer", kEdsNode, 40000, {"--file", "out.bin"}, 0, 2},
    };
    for (const Case& c : cases) {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        if (c.node == kEdsNode)
            continue;
#endif
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> value;
        if (c.size != 0) {
            value.resize(c.size);
            for (std::size_t i = 0; i < value.size(); ++i)
                value[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
            simulator->GetNode(c.node).Write(0x2000, 0, value);
        }
        std::vector<std::string> args = {"sdo", "read", std::to_string(c.node),
                                         c.size != 0 ? "2000" : "1008"};
        for (const std::string& option : c.options)
            args.push_back(option == "out.bin" ? (Folder() / option).string() : option);
        ClearUploads();
        const ToolRun run = Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(Uploads(c.node), c.uploads);
        if (c.exitCode == 0 && c.size != 0) {
            std::ifstream in(Folder() / "out.bin", std::ios::binary);
            EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), value);
        }
    }
}

#ifndef _WIN32
// --max-size 1 GiB of a 20-byte object under a memory limit far below a GiB (the POSIX
// shell's ulimit): the buffer is what the node announces, and running out of memory
// would be said in words.
TEST_F(ToolReadTest, ALargeLimitCostsNoMemoryForASmallObject) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
#else
    std::vector<std::string> args = {"-c", "ulimit -v 262144 && exec \"$@\"", "sh",
                                     TAVIKCAN_TOOL_PATH};
    std::vector<std::string> read = {"sdo", "read", "5", "1008", "--max-size", kGiB};
    for (const auto& option : BridgeOptions())
        read.push_back(option);
    args.insert(args.end(), read.begin(), read.end());
    const ToolRun run = RunProgram("/bin/sh", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "= \"TavikCan sim I/O 401\"")) << run.out;
    EXPECT_FALSE(Contains(run.err, "std::")) << "no C++ names for the user: " << run.err;
#endif
}
#endif

}  // namespace
}  // namespace tavikcan::tool::test
