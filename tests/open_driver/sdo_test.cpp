// SDO transfers of the open driver against the simulator's nodes: every size class
// and protocol, aborts, a too-small buffer, a silent node, and concurrent transfers.
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using OpenDriverSdo = SimulatorTest;

// Each byte is the seed plus 7 times its position, cut to 8 bits: seed 3 gives 3, 10, 17, and
// position 37 wraps from 262 to 6. The sequence repeats only after 256 bytes, so neighbouring
// 7-byte segments differ and a lost, doubled or swapped one shows up in a comparison. Another seed
// shifts every byte.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return data;
}

TEST_F(OpenDriverSdo, ReadsExpeditedAndSegmentedObjects) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    CAN_SDORESULT result{};
    auto deviceType = Read(5, 0x1000, 0, 8, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(result.abortCode, 0u);
    // The value 0x00030191, low byte first. The buffer offered 8 bytes, so the comparison also
    // proves that only the 4 bytes the node sent come back.
    EXPECT_EQ(deviceType, (std::vector<std::uint8_t>{0x91, 0x01, 0x03, 0x00}));

    auto errorRegister = Read(5, 0x1001, 0, 8, result);
    EXPECT_EQ(result.size, 1);
    auto heartbeat = Read(5, 0x1017, 0, 8, result);
    EXPECT_EQ(heartbeat, (std::vector<std::uint8_t>{0xE8, 0x03}));  // 1000 ms

    // 20 bytes: segmented (the buffer stays below the block threshold).
    auto name = Read(6, 0x1008, 0, 32, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(std::string(name.begin(), name.end()), "TavikCan sim I/O 401");
}

// Writes and reads back the domain object 0x2000 with each protocol the size and the
// block threshold select.
TEST_F(OpenDriverSdo, WritesAndReadsBackEverySizeClass) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    struct Case {
        std::size_t size;
        const char* blockMinimum;
    };
    // The sizes sit on both sides of each protocol limit. Four bytes still fit into the initiate
    // frame, 5 need segments; 7 and 14 fill their last segment, 8 and 15 spill one byte into
    // another. A sub-block holds at most 127 segments, so 127 * 7 = 889 bytes fill one and 890
    // need a second. A minimum of "0" keeps even 889 bytes segmented, while size 64 with "64" sits
    // exactly on the threshold.
    const Case cases[] = {
        {1, "0"},
        {3, "0"},
        {4, "0"},
        {5, "0"},
        {7, "0"},
        {8, "0"},
        {14, "0"},
        {15, "0"},
        {100, "0"},
        {889, "0"},
        {64, "64"},
        {127 * 7, "64"},
        {127 * 7 + 1, "64"},
        {4096, "64"},
        {2000, "1"},
    };
    std::uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " block from " << c.blockMinimum);
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", c.blockMinimum);
        // A fresh seed per case keeps bytes left in 0x2000 by the previous case from passing as
        // this one's.
        const auto data = Pattern(c.size, seed++);
        CAN_SDORESULT written = Write(5, 0x2000, 0, data);
        EXPECT_EQ(written.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(written.size, static_cast<std::int32_t>(c.size));
        // Looks at the object inside the simulated node before reading it over the bus; otherwise
        // a write and a read that garble data in matching ways would cancel out.
        EXPECT_EQ(Node(5).Read(0x2000, 0), data);

        CAN_SDORESULT result{};
        auto back = Read(5, 0x2000, 0, static_cast<std::int32_t>(c.size), result);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(back, data);
    }
}

TEST_F(OpenDriverSdo, ExpeditedWriteChangesTheObject) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    CAN_SDORESULT result = Write(5, 0x1017, 0, {0xF4, 0x01});
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(result.size, 2);
    // 0xF4, 0x01 is 0x01F4 with the low byte first, hence 500.
    EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 500u);
}

TEST_F(OpenDriverSdo, NodeAbortsArePassedOnWithTheirCode) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    CAN_SDORESULT result{};
    Read(5, 0x2FFF, 0, 8, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SDO_ABORTED);
    // The object does not exist in the node.
    EXPECT_EQ(result.abortCode, 0x06020000u);

    result = Write(5, 0x1000, 0, {1, 2, 3, 4});
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SDO_ABORTED);
    // The object exists but is read-only.
    EXPECT_EQ(result.abortCode, 0x06010002u);

    // Whatever the node aborts with, in any phase of any protocol, comes through.
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "0");
    for (std::uint32_t code : {0x05040001u, 0x06010000u, 0x06070010u, 0x06090011u, 0x08000000u,
                               0x08000020u, 0x08000022u, 0x08000024u}) {
        // The abort has to be armed anew before each transfer, the read and the write alike, since
        // it applies to one transfer only.
        Node(5).AbortNextTransfer(code);
        Read(5, 0x1008, 0, 64, result);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SDO_ABORTED);
        EXPECT_EQ(result.abortCode, code);
        Node(5).AbortNextTransfer(code);
        // 30 bytes take five segments, so this write cannot shrink to a single expedited frame.
        result = Write(5, 0x2000, 0, Pattern(30, 3));
        EXPECT_EQ(result.abortCode, code);
    }
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "1");
    Node(5).AbortNextTransfer(0x08000021u);
    Read(5, 0x2000, 0, 4096, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SDO_ABORTED);
    EXPECT_EQ(result.abortCode, 0x08000021u);
    // The node still serves the next transfer.
    Read(5, 0x1000, 0, 4, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
}

TEST_F(OpenDriverSdo, TooSmallBufferIsAnOverrunAndNothingBeyondItIsWritten) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::vector<std::uint8_t> buffer(8, 0xCC);
    CAN_SDORESULT result{};
    // The return value only says that the call was carried out; how the transfer went is in
    // result.resultCode. The real buffer has 8 bytes but the driver is told 2, so the 0xCC filler
    // behind them reveals a write past the stated length.
    ASSERT_EQ(Api().SDORead(5, 0x1000, 0, buffer.data(), 2, &result), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_BUFFER_OVERRUN);
    EXPECT_EQ(result.abortCode, TAVIKCAN_SDO_ABORT_LENGTH_TOO_HIGH);
    EXPECT_EQ(result.size, 2);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0x91, 0x01, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));

    for (const char* blockMinimum : {"0", "1"}) {
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", blockMinimum);
        std::vector<std::uint8_t> small(16, 0xCC);
        // The name has 20 bytes, so with room for 10 the limit falls inside the second 7-byte
        // segment, not on a segment border. small[10] is the first byte the driver must leave
        // alone.
        ASSERT_EQ(Api().SDORead(6, 0x1008, 0, small.data(), 10, &result), TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_BUFFER_OVERRUN);
        EXPECT_LE(result.size, 10);
        EXPECT_EQ(small[10], 0xCC);
        // The node's server was told: the next transfer works.
        Read(6, 0x1000, 0, 4, result);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    }
}

TEST_F(OpenDriverSdo, SilentNodeTimesOutAndIsSentTheTimeoutAbort) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // Collects the abort requests (command 0x80) sent to node 5, whose request identifier is 0x600
    // + 5. It scans the recorded frames afresh on each call, so it can be polled.
    auto aborts = [&] {
        std::vector<sim::CanFrame> found;
        for (const auto& f : BusFrames()) {
            if (f.id == 0x605 && f.dlc == 8 && f.data[0] == 0x80) {
                found.push_back(f);
            }
        }
        return found;
    };
    Node(5).SetSilent(true);
    for (const char* blockMinimum : {"0", "1"}) {
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", blockMinimum);
        CAN_SDORESULT result{};
        Read(5, 0x2000, 0, 4096, result);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_TIMEOUT);
        EXPECT_EQ(result.abortCode, TAVIKCAN_SDO_ABORT_TIMEOUT);
        result = Write(5, 0x1017, 0, {1, 0});
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_TIMEOUT);
    }
    // Two passes with one read and one write each make four time-outs, and each must send its
    // abort. The last one may reach the record after the call has returned, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return aborts().size() >= 4; }));
    // Command 0x80, index 0x1017 low byte first, sub-index 0, then the code 0x05040000 low byte
    // first. It names 0x1017 because the write was the last transfer.
    const std::array<std::uint8_t, 8> expected{0x80, 0x17, 0x10, 0x00, 0x00, 0x00, 0x04, 0x05};
    EXPECT_EQ(aborts().back().data, expected);
}

TEST_F(OpenDriverSdo, RefusesInvalidArguments) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t buffer[8];
    CAN_SDORESULT result{};
    // Valid node numbers are 1 to 127; 0 and 128 lie just outside. Here the return value itself
    // carries the error, unlike a transfer that was started and then failed.
    EXPECT_EQ(Api().SDORead(0, 0x1000, 0, buffer, 8, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDORead(128, 0x1000, 0, buffer, 8, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDORead(5, 0x10000, 0, buffer, 8, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDORead(5, 0x1000, 0, buffer, -1, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDORead(5, 0x1000, 0, nullptr, 8, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDORead(5, 0x1000, 0, buffer, 8, nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Api().SDOWrite(5, 0x1017, 0, nullptr, 2, &result), TAVIKCAN_RESULT_INVALID_ARGUMENT);
}

TEST_F(OpenDriverSdo, ConcurrentTransfersToDifferentNodesOverlapAndStayCorrect) {
    StartSimulator(DefaultOptions(), {5, 6, 7, 8});
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    // A slow bus makes each transfer long enough for the others to start meanwhile.
    Sim().SetFrameDelay(std::chrono::milliseconds(1));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::uint8_t node : {5, 6, 7, 8}) {
        // The node is captured by value because the loop variable changes while the thread runs.
        // The rest is captured by reference and stays valid because the threads are joined before
        // the test goes on.
        threads.emplace_back([&, node] {
            // Seeding with the node number gives each node different data, so an answer delivered
            // to the wrong transfer makes the comparison fail.
            const auto data = Pattern(200, node);
            for (int round = 0; round < 3; ++round) {
                CAN_SDORESULT result{};
                std::vector<std::uint8_t> copy = data;
                if (Api().SDOWrite(node, 0x2000, 0, copy.data(), 200, &result) != 1 ||
                    result.resultCode != 1) {
                    ++failures;
                }
                std::vector<std::uint8_t> back(200);
                if (Api().SDORead(node, 0x2000, 0, back.data(), 200, &result) != 1 ||
                    result.resultCode != 1 || back != data) {
                    ++failures;
                }
            }
        });
    }
    // Two threads on one node are serialised, not mixed up.
    threads.emplace_back([&] {
        for (int round = 0; round < 5; ++round) {
            CAN_SDORESULT result{};
            std::uint8_t value[4] = {};
            if (Api().SDORead(5, 0x1000, 0, value, 4, &result) != 1 || result.resultCode != 1 ||
                value[0] != 0x91) {
                ++failures;
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Overlap: some node's request went out while another node's transfer was open.
    std::array<bool, 128> awaitingAnswer{};
    bool overlapped = false;
    for (const auto& f : BusFrames()) {
        const std::uint32_t id = f.id;
        if ((id & 0x780) != 0x600 && (id & 0x780) != 0x580) {
            continue;
        }
        const std::size_t node = id & 0x7F;
        if ((id & 0x780) == 0x600) {
            for (std::size_t other = 0; other < awaitingAnswer.size(); ++other) {
                // The node's own flag is left out, since a second request to the same node is no
                // overlap between nodes.
                overlapped = overlapped || (other != node && awaitingAnswer[other]);
            }
            awaitingAnswer[node] = true;
        } else {
            awaitingAnswer[node] = false;
        }
    }
    EXPECT_TRUE(overlapped);
}

}  // namespace
}  // namespace open_driver_test
