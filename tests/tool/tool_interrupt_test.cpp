// Ctrl-C (SIGINT) or SIGTERM in the middle of an SDO transfer: the tool ends the
// transfer with an SDO abort to the node, says what became of it, and exits 130; the
// node takes the next request at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Node 5's 4 KiB data buffer over a 125 kbit/s bus: about half a second a transfer, so
// a signal after its first frames lands in its middle. The frames on the bus are kept.
class ToolInterruptTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped())
            return;
        folder = MakeTestFolder("tavikcan_interrupt_");
        simulator->AddFrameObserver([this](const sim::CanFrame& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            changed.notify_all();
        });
        simulator->SetBitRate(125000);
    }
    void TearDown() override {
        // The bus thread writes the frames this fixture owns: it ends before they go.
        if (simulator)
            simulator->Stop();
        RemoveTestFolder(folder);
    }

    std::size_t Count(std::uint32_t id) {
        std::size_t count = 0;
        for (const auto& frame : frames)
            count += frame.id == id ? 1 : 0;
        return count;
    }

    // Waits until `count` frames on `id` went over the bus.
    bool WaitForFrames(std::uint32_t id, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return Count(id) >= count; });
    }

    // The SDO aborts the host sent to node 5, as their abort codes, once the first is on
    // the bus: what the host had handed to the bridge before it (the rest of a block
    // transfer's sub-block) goes out first.
    std::vector<std::uint32_t> AbortsToNode5() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] {
            for (const auto& frame : frames) {
                if (frame.id == 0x605 && frame.data[0] == 0x80)
                    return true;
            }
            return false;
        });
        std::vector<std::uint32_t> codes;
        for (const auto& frame : frames) {
            if (frame.id == 0x605 && frame.dlc == 8 && frame.data[0] == 0x80) {
                codes.push_back(static_cast<std::uint32_t>(frame.data[4]) |
                                static_cast<std::uint32_t>(frame.data[5]) << 8 |
                                static_cast<std::uint32_t>(frame.data[6]) << 16 |
                                static_cast<std::uint32_t>(frame.data[7]) << 24);
            }
        }
        return codes;
    }

    fs::path folder;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<sim::CanFrame> frames;
};

TEST_F(ToolInterruptTest, ASignalMidTransferAbortsItTowardsTheNode) {
    const fs::path input = folder / "4k.bin";
    std::ofstream(input, std::ios::binary) << std::string(4096, '\x5A');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool block;  // the driver's block transfer, else segmented
        bool terminate;
        const char* transfer;
    };
    const std::vector<Case> cases = {
        {"block download, SIGINT",
         {"sdo", "write", "5", "2000", "--file", Utf8(input)},
         true,
         false,
         "the SDO write to node 5 0x2000:00 was aborted after "},
        {"segmented download, SIGINT",
         {"sdo", "write", "5", "2000", "--file", Utf8(input)},
         false,
         false,
         "the SDO write to node 5 0x2000:00 was aborted after "},
        {"block upload, SIGTERM",
         {"sdo", "read", "5", "2000", "--file", Utf8(folder / "out.bin")},
         true,
         true,
         "the SDO read of node 5 0x2000:00 was aborted after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex);
            frames.clear();
        }
        std::optional<ScopedEnvironment> segmented;
        if (!c.block)
            segmented.emplace("TAVIKCAN_SDO_BLOCK_MIN", "0");
        std::vector<std::string> args = c.args;
        for (const auto& option : BridgeOptions())
            args.push_back(option);
        ToolProcess tool(TAVIKCAN_TOOL_PATH, args);
        ASSERT_TRUE(tool.Started());
        // Into the transfer: its first frames of data either way.
        ASSERT_TRUE(WaitForFrames(c.args[1] == "write" ? 0x605 : 0x585, 10)) << tool.Err();
        if (c.terminate) {
            if (!tool.Terminate()) {
                tool.Interrupt();  // no SIGTERM for another process here: Ctrl-C instead
            }
        } else {
            tool.Interrupt();
        }
        const ToolRun run = tool.Finish(30s);
        EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, c.transfer)) << run.err;
        EXPECT_TRUE(Contains(run.err, "(SDO abort 0x08000000 sent to the node)")) << run.err;
        EXPECT_EQ(AbortsToNode5(), std::vector<std::uint32_t>{0x08000000u});
        EXPECT_FALSE(fs::exists(folder / "out.bin")) << "an interrupted read writes no file";

        // The node is no longer mid-transfer: it answers the next request at once.
        auto next = Run({"sdo", "read", "5", "1000"});
        EXPECT_EQ(next.exitCode, 0) << next.err;
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
