// CaptureSource against the embedded simulator through the open driver: Stop from another
// thread wakes a Read that waits (however long its time-out), as a host (`tavikcan web`)
// ends its reader thread on Ctrl-C without waiting out the read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "master_node_fixture.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/open_driver_extensions.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

using CaptureSourceTest = MasterNodeFixture;

TEST_F(CaptureSourceTest, StopFromAnotherThreadWakesAReadThatWaitsLong) {
    const OpenDriverExtensions extensions(can);
    const std::unique_ptr<CaptureSource> capture = extensions.Capture();
    ASSERT_TRUE(capture && capture->Available());
    Interop::TavikCanBridgeAddress bridge;
    const std::uint8_t loopback[] = {127, 0, 0, 1};
    bridge.IPAddress(Interop::ByteArray::CopyOf(std::span<const std::uint8_t>(loopback)));
    ASSERT_EQ(capture->Start(bridge, 0), TAVIKCAN_RESULT_SUCCESS);

    // The reader takes what comes (node 6's heartbeats) until a Read fails; each Read
    // waits far longer than the test, so only Stop can end the last one in time.
    std::atomic<int> reads{0};
    auto reader = std::async(std::launch::async, [&] {
        std::vector<CaptureRecord> records;
        std::uint64_t lost = 0;
        for (;;) {
            const std::int32_t result = capture->Read(records, lost, std::chrono::minutes(5));
            ++reads;
            if (result != TAVIKCAN_RESULT_SUCCESS)
                return result;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reads.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(reads.load(), 1) << "no record within 30 s";

    capture->Stop();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Stop did not end the waiting Read";
    EXPECT_EQ(reader.get(), TAVIKCAN_RESULT_FAILED);
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
