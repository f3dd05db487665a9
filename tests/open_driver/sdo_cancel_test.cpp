// The open driver's optional export TavikCANOpen_CancelSdo: a second thread cancels a
// running transfer, as a tool does on Ctrl-C, calling again every few milliseconds until
// the transfer's call returns. On a timed bus (125 kbit/s: a 4 KiB transfer takes about a
// second) the transfer is cancelled in its middle: the call ends with "cancelled", one
// abort with the general error code goes to the node, and the node answers the next
// request at once.
#include <algorithm>
#include <atomic>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kNode = 5;
constexpr std::uint16_t kDomain = 0x2000;  // node 5's domain takes 4 KiB
constexpr std::size_t kSize = 4096;

class OpenDriverSdoCancel : public SimulatorTest {
  protected:
    void SetUp() override {
        sim::SimulatorOptions options = DefaultOptions();
        options.bit_rate = 125000;
        StartSimulator(options, {5, 6});
        // Long enough that only a cancel ends a transfer that waits for its node.
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "20000");
    }

    std::int32_t Cancel(std::uint8_t node) { return Api().CancelSdo(Loopback(), node); }

    // Frames with `id` on the bus from index `from` on.
    std::size_t Count(std::uint32_t id, std::size_t from) {
        const auto frames = BusFrames();
        std::size_t count = 0;
        for (std::size_t i = from; i < frames.size(); ++i) {
            count += frames[i].id == id ? 1 : 0;
        }
        return count;
    }
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
    // Never 00 20 00 in a row: no stale segment of the node names 0x2000:00.
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return data;
}

bool IsCancelAbort(const sim::CanFrame& frame) {
    return frame.id == 0x600u + kNode && frame.data[0] == 0x80 && frame.data[1] == 0x00 &&
           frame.data[2] == 0x20 && frame.data[3] == 0x00 && frame.data[4] == 0x00 &&
           frame.data[5] == 0x00 && frame.data[6] == 0x00 && frame.data[7] == 0x08;
}

TEST_F(OpenDriverSdoCancel, EndsATransferInItsMiddleWithOneAbortAndTheNodeAnswersAtOnce) {
    struct Case {
        const char* name;
        const char* blockMinimum;
        bool upload;
        // Cancelled once the bus shows this many frames of the transfer with this id.
        std::uint32_t watchId;
        std::size_t watchCount;
        // Frames the driver may still send after the cancel before the abort: what it had
        // written already (the rest of a block download's sub-block).
        std::size_t latestFrames;
    };
    const Case cases[] = {
        {"segmented download", "0", false, 0x600u + kNode, 40, 1},
        {"block download mid sub-block", "64", false, 0x600u + kNode, 40, 127},
        {"block upload mid sub-block", "64", true, 0x580u + kNode, 40, 0},
        {"segmented upload", "0", true, 0x580u + kNode, 40, 1},
    };
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    const std::vector<std::uint8_t> data = Pattern(kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", c.blockMinimum);
        if (c.upload) {
            Node(kNode).Write(kDomain, 0, data);
        }
        const std::size_t start = BusFrames().size();
        std::atomic<bool> done{false};
        std::int32_t call = 0;
        CAN_SDORESULT result{};
        std::thread transfer([&] {
            std::vector<std::uint8_t> buffer = data;
            call = c.upload ? Api().SDORead(kNode, kDomain, 0, buffer.data(),
                                            static_cast<std::int32_t>(kSize), &result)
                            : Api().SDOWrite(kNode, kDomain, 0, buffer.data(),
                                             static_cast<std::int32_t>(kSize), &result);
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return Count(c.watchId, start) >= c.watchCount; }));
        const std::size_t atCancel = BusFrames().size();
        // As a tool does: again and again until the call returns.
        std::int32_t first = Cancel(kNode);
        while (!WaitUntil([&] { return done.load(); }, 2ms)) {
            const std::int32_t again = Cancel(kNode);
            EXPECT_TRUE(again == TAVIKCAN_RESULT_SUCCESS || again == TAVIKCAN_RESULT_FAILED)
                << again;
        }
        transfer.join();
        EXPECT_EQ(first, TAVIKCAN_RESULT_SUCCESS);
        ASSERT_EQ(call, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_CANCELLED);
        EXPECT_EQ(result.abortCode, TAVIKCAN_SDO_ABORT_CANCELLED);
        EXPECT_LT(result.size, static_cast<std::int32_t>(kSize));
        EXPECT_EQ(Cancel(kNode), TAVIKCAN_RESULT_FAILED) << "nothing runs any more";

        // The next request is answered at once: no time-out, no abort of the node.
        std::vector<std::uint8_t> deviceType(4);
        CAN_SDORESULT next{};
        ASSERT_EQ(Api().SDORead(kNode, 0x1000, 0, deviceType.data(), 4, &next),
                  TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(next.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(next.size, 4);

        // One abort on the bus, with the general error; before it nothing more of the
        // transfer than the driver had written when it was cancelled.
        const auto frames = BusFrames();
        std::size_t aborts = 0;
        std::size_t abortAt = frames.size();
        for (std::size_t i = start; i < frames.size(); ++i) {
            if (IsCancelAbort(frames[i])) {
                ++aborts;
                abortAt = std::min(abortAt, i);
            }
        }
        EXPECT_EQ(aborts, 1u);
        ASSERT_LT(abortAt, frames.size());
        std::size_t late = 0;
        for (std::size_t i = atCancel; i < abortAt; ++i) {
            late += frames[i].id == 0x600u + kNode ? 1 : 0;
        }
        EXPECT_LE(late, c.latestFrames);
    }
}

TEST_F(OpenDriverSdoCancel, EndsTheWaitForAnInitiateAnswerThatNeverComes) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "0");
    // Node 9 does not exist: the request stays unanswered, for the 20 s time-out.
    std::atomic<bool> done{false};
    std::int32_t call = 0;
    CAN_SDORESULT result{};
    std::thread transfer([&] {
        std::uint8_t value[4] = {};
        call = Api().SDORead(9, 0x2000, 0, value, 4, &result);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return Count(0x609, 0) >= 1; }));
    EXPECT_EQ(Api().CancelSdo(Loopback(), 9), TAVIKCAN_RESULT_SUCCESS);
    // Far sooner than the time-out.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 10s));
    transfer.join();
    ASSERT_EQ(call, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_CANCELLED);
    EXPECT_EQ(result.abortCode, TAVIKCAN_SDO_ABORT_CANCELLED);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x609, 0) >= 2; }));
    const auto frames = BusFrames();
    const auto abort = std::find_if(frames.begin(), frames.end(), [](const sim::CanFrame& f) {
        return f.id == 0x609 && f.data[0] == 0x80;
    });
    ASSERT_NE(abort, frames.end());
    const sim::CanFrame expected = [] {
        sim::CanFrame f;
        f.id = 0x609;
        f.dlc = 8;
        f.data = {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08};
        return f;
    }();
    EXPECT_EQ(*abort, expected);
}

TEST_F(OpenDriverSdoCancel, WithNothingRunningSaysSoAndSendsNothing) {
    EXPECT_EQ(Cancel(kNode), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().CancelSdo(CAN_IPADDR{{127, 0, 0, 2}}, kNode), TAVIKCAN_RESULT_NOT_CONNECTED);
    for (std::uint8_t node : {0, 128, 255}) {
        EXPECT_EQ(Cancel(node), TAVIKCAN_RESULT_INVALID_ARGUMENT) << int{node};
    }
    const std::size_t start = BusFrames().size();
    EXPECT_EQ(Cancel(kNode), TAVIKCAN_RESULT_FAILED);
    EXPECT_EQ(Cancel(kNode), TAVIKCAN_RESULT_FAILED);
    // A transfer after it is not affected, and its request is the first frame the driver
    // sent to the node since: no abort went out.
    CAN_SDORESULT result{};
    const auto value = Read(kNode, 0x1000, 0, 4, result);
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(value.size(), 4u);
    const auto frames = BusFrames();
    const auto first =
        std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(start), frames.end(),
                     [](const sim::CanFrame& f) { return f.id == 0x600u + kNode; });
    ASSERT_NE(first, frames.end());
    EXPECT_EQ(first->data[0], 0x40);
}

}  // namespace
}  // namespace open_driver_test
