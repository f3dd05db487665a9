// The open driver's optional export TavikCANOpen_GetSdoProgress: a second thread polls it
// while a segmented or block transfer runs, and sees bytes done grow to the size.
#include <atomic>
#include <map>
#include <thread>

#include "sim_fixture.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace open_driver_test {
namespace {

using OpenDriverSdoProgress = SimulatorTest;

// Node 7 from the sample EDS: its domain 0x2000 takes 64 KiB, so that a block transfer
// runs through dozens of sub-blocks.
constexpr std::uint8_t kEdsNode = 7;

// Polls node `node` from its own thread until stopped; keeps every figure seen while a
// transfer ran, each once in a row. (A sleep shorter than a millisecond returns at once
// with MinGW's threads: kept every time, a long transfer's samples filled the address
// space of a 32-bit test.)
class ProgressPoller {
  public:
    ProgressPoller(const EntryPoints& api, std::uint8_t node)
        : thread_([this, &api, node] {
              while (!stop_.load()) {
                  TAVIKCAN_SDO_PROGRESS record{};
                  if (api.GetSdoProgress(Loopback(), node, &record) == TAVIKCAN_RESULT_SUCCESS &&
                      record.active == 1 &&
                      (samples_.empty() || !SameFigures(samples_.back(), record))) {
                      samples_.push_back(record);
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    // The samples, once the thread has ended.
    const std::vector<TAVIKCAN_SDO_PROGRESS>& Stop() {
        stop_.store(true);
        thread_.join();
        return samples_;
    }

  private:
    static bool SameFigures(const TAVIKCAN_SDO_PROGRESS& a, const TAVIKCAN_SDO_PROGRESS& b) {
        return a.done == b.done && a.total == b.total && a.transfer == b.transfer &&
               a.active == b.active && a.upload == b.upload;
    }

    std::atomic<bool> stop_{false};
    std::vector<TAVIKCAN_SDO_PROGRESS> samples_;  // owned by thread_ until Stop
    std::thread thread_;
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return data;
}

// The command byte of the transfer's first request to the node.
std::uint8_t FirstRequest(const std::vector<sim::CanFrame>& frames, std::size_t from,
                          std::uint8_t node) {
    for (std::size_t i = from; i < frames.size(); ++i) {
        if (frames[i].id == 0x600u + node) {
            return frames[i].data[0];
        }
    }
    return 0;
}

TEST_F(OpenDriverSdoProgress, GrowsToTheSizeDuringSegmentedAndBlockTransfers) {
    Sim().AddEdsNode(kEdsNode, std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
    // Every frame a millisecond late: a round trip takes two, so that the poller sees the
    // transfer on its way.
    Sim().SetFrameDelay(std::chrono::milliseconds(1));
    struct Case {
        const char* name;
        std::uint8_t node;
        std::size_t size;
        const char* blockMinimum;
        bool upload;
        std::uint8_t initiate;  // the first request's command byte: the protocol
    };
    const Case cases[] = {
        {"segmented write", 5, 2048, "0", false, 0x21},
        {"segmented read", 5, 2048, "0", true, 0x40},
        {"block write", kEdsNode, 64 * 1024, "64", false, 0xC6},
        {"block read", kEdsNode, 64 * 1024, "64", true, 0xA4},
    };
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    std::map<std::uint8_t, std::uint32_t> transfers;  // per node, as the driver counts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", c.blockMinimum);
        const std::vector<std::uint8_t> data = Pattern(c.size);
        if (c.upload) {
            Node(c.node).Write(0x2000, 0, data);
        }
        const std::size_t framesBefore = BusFrames().size();
        ProgressPoller poller(Api(), c.node);
        CAN_SDORESULT result{};
        if (c.upload) {
            EXPECT_EQ(Read(c.node, 0x2000, 0, static_cast<std::int32_t>(c.size), result), data);
        } else {
            result = Write(c.node, 0x2000, 0, data);
            EXPECT_EQ(Node(c.node).Read(0x2000, 0), data);
        }
        const auto& samples = poller.Stop();
        ASSERT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(FirstRequest(BusFrames(), framesBefore, c.node), c.initiate);
        const std::uint32_t transfer = ++transfers[c.node];

        // Bytes done never go back, stay within the size the node indicated (a read) or
        // the write's size, and pass through values between 0 and the size.
        std::uint32_t last = 0;
        std::size_t between = 0;
        for (const auto& sample : samples) {
            EXPECT_EQ(sample.transfer, transfer);
            EXPECT_EQ(sample.upload, c.upload ? 1 : 0);
            EXPECT_GE(sample.done, last);
            last = sample.done;
            EXPECT_LE(sample.done, c.size);
            if (sample.done > 0) {
                EXPECT_EQ(sample.total, c.size);
            }
            between += sample.done > 0 && sample.done < c.size ? 1 : 0;
        }
        EXPECT_GE(between, 2u) << samples.size() << " samples";

        TAVIKCAN_SDO_PROGRESS end{};
        ASSERT_EQ(Api().GetSdoProgress(Loopback(), c.node, &end), TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(end.active, 0);
        EXPECT_EQ(end.done, c.size);
        EXPECT_EQ(end.total, c.size);
        EXPECT_EQ(end.transfer, transfer);
    }
}

TEST_F(OpenDriverSdoProgress, AnAbortedTransferKeepsWhatWasDone) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "0");
    // 0x2000 takes 4 KiB: the node refuses a 5000-byte write.
    CAN_SDORESULT result = Write(5, 0x2000, 0, Pattern(5000));
    ASSERT_EQ(result.resultCode, TAVIKCAN_RESULT_SDO_ABORTED);
    TAVIKCAN_SDO_PROGRESS end{};
    ASSERT_EQ(Api().GetSdoProgress(Loopback(), 5, &end), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(end.active, 0);
    EXPECT_EQ(end.done, static_cast<std::uint32_t>(result.size));
    EXPECT_LT(end.done, 5000u);
    EXPECT_EQ(end.total, 5000u);
    EXPECT_EQ(end.transfer, 1u);
}

TEST_F(OpenDriverSdoProgress, IsToldOnlyForTheConnectedBridgeAndValidNodes) {
    TAVIKCAN_SDO_PROGRESS record{};
    EXPECT_EQ(Api().GetSdoProgress(Loopback(), 5, &record), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);

    record.done = 99;
    ASSERT_EQ(Api().GetSdoProgress(Loopback(), 5, &record), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(record.transfer, 0u) << "no transfer yet";
    EXPECT_EQ(record.done, 0u);
    EXPECT_EQ(record.active, 0);

    EXPECT_EQ(Api().GetSdoProgress(CAN_IPADDR{{127, 0, 0, 2}}, 5, &record),
              TAVIKCAN_RESULT_NOT_CONNECTED);
    for (std::uint8_t node : {0, 128, 255}) {
        EXPECT_EQ(Api().GetSdoProgress(Loopback(), node, &record), TAVIKCAN_RESULT_INVALID_ARGUMENT)
            << int{node};
    }
    EXPECT_EQ(Api().GetSdoProgress(Loopback(), 5, nullptr), TAVIKCAN_RESULT_INVALID_ARGUMENT);
    ASSERT_EQ(Api().Disconnect(), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().GetSdoProgress(Loopback(), 5, &record), TAVIKCAN_RESULT_NOT_CONNECTED);
}

}  // namespace
}  // namespace open_driver_test
