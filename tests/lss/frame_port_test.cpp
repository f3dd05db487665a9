// The frame port on the library and the fake driver: registration, sending through
// TransmitPdo, its frames taken from the PDO subscriber and the rest forwarded.
#include <gtest/gtest.h>

#include <mutex>

#include "tavikcan/master/frame_port.h"
#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Tavik::Metrology::Can::TavikCan::Master::FramePort;
using Tavik::Metrology::Can::TavikCan::Master::LinkFrame;
using Bytes = std::vector<std::uint8_t>;
using fake_driver::Entry;

// Value-initialising the record leaves the bytes past the payload at zero. The caller's data has
// to fit into record.data, since the copy runs over the whole vector.
CAN_PDO Record(std::uint32_t cobId, Bytes data) {
    CAN_PDO record{};
    record.cobId = cobId;
    record.size = static_cast<std::int32_t>(data.size());
    std::copy(data.begin(), data.end(), record.data);
    return record;
}

// What the host's own subscriber heard, and on which thread.
struct Forwarded {
    // Guards both vectors: the forwarding callback fills them on the library's thread while the
    // test polls Count() from its own.
    std::mutex mutex;
    std::vector<std::uint32_t> cobIds;
    std::vector<std::string> threads;
    std::size_t Count() {
        const std::lock_guard lock(mutex);
        return cobIds.size();
    }
};

class FramePortTest : public ::testing::Test {
  protected:
    void SetUp() override { can = LoadedInterface(); }
    // Deliver() fires notifications asynchronously, so they are waited for before the interface
    // they report to is destroyed.
    void TearDown() override {
        fake_driver::WaitForNotifications();
        can.reset();
    }
    // The record is queued before the notification fires, because the notification is what makes
    // the library fetch it; the other way round the fetch could find nothing.
    void Deliver(std::uint32_t cobId, Bytes data) {
        fake_driver::QueuePdoFetches({{1, Record(cobId, std::move(data))}});
        fake_driver::FirePdoAsync(1, 0);
    }
    // The callback captures the fixture, so it may run only while `forwarded` exists; TearDown
    // drops the interface before that. A null pdo is recorded as id 0 and then fails the id
    // comparison instead of crashing.
    Interop::TavikCanInterface::PdoReceivedCallback Forward() {
        return [this](std::shared_ptr<Interop::TavikCanPdo> pdo) {
            const std::lock_guard lock(forwarded.mutex);
            forwarded.cobIds.push_back(pdo ? pdo->CobId() : 0);
            forwarded.threads.push_back(CurrentThreadName());
        };
    }
    std::unique_ptr<Interop::TavikCanInterface> can;
    Forwarded forwarded;
};

TEST_F(FramePortTest, RegistersItsIdsAndSendsThroughTransmitPdo) {
    FramePort port(*can, {0x7E4});
    ASSERT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 1u);
    // The id leads the 20-byte record in little-endian order: 0x7E4 becomes E4 07 00 00. Size and
    // payload stay zero in a registration.
    EXPECT_EQ(fake_driver::GetCall(Entry::RegisterPDO, 0).bytes,
              (Bytes{0xE4, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    LinkFrame frame;
    frame.id = 0x7E5;
    frame.size = 8;
    frame.data = {0x51, 1, 2, 3, 4, 0x80, 0, 0};
    port.Send(frame);
    ASSERT_EQ(fake_driver::CallCount(Entry::TransmitPDO), 1u);
    // The size stands at byte 8 and the payload starts at byte 12, right after the size's four
    // bytes.
    EXPECT_EQ(fake_driver::GetCall(Entry::TransmitPDO, 0).bytes,
              (Bytes{0xE5, 0x07, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x51, 1, 2, 3, 4, 0x80, 0, 0}));
    // 0x800 is one above 0x7FF, the largest 11-bit id. The constructor refuses its list even
    // though the first id in it is valid.
    frame.id = 0x800;
    EXPECT_THROW(port.Send(frame), std::invalid_argument);
    EXPECT_THROW(FramePort(*can, {0x7E4, 0x1000}), std::invalid_argument);
}

TEST_F(FramePortTest, TakesItsFramesAndForwardsTheOthers) {
    FramePort port(*can, {0x7E4});
    port.Install(Forward());
    Deliver(0x181, {0xAA});
    Deliver(0x7E4, {0x4F, 0, 0, 0, 0, 0, 0, 0});
    Deliver(0x7E4, {0x11, 1, 0, 0, 0, 0, 0, 0});
    // One deadline serves both waits. It is generous because the frames come in from another
    // thread.
    const auto deadline = FramePort::Clock::now() + std::chrono::seconds(20);
    const auto first = port.Receive(deadline);
    const auto second = port.Receive(deadline);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 0x7E4u);
    EXPECT_EQ(first->size, 8u);
    EXPECT_EQ(first->data[0], 0x4F);
    EXPECT_EQ(second->data[0], 0x11);
    EXPECT_EQ(second->data[1], 1);
    ASSERT_TRUE(WaitFor([&] { return forwarded.Count() == 1; }));
    EXPECT_EQ(forwarded.cobIds, (std::vector<std::uint32_t>{0x181}));
    EXPECT_EQ(forwarded.threads.front(), "Pdo Receive");
    // With a deadline of now, Receive hands out just what is queued already. Nothing is left, so
    // 0x181 was forwarded without also being queued.
    EXPECT_EQ(port.Receive(FramePort::Clock::now()), std::nullopt);
}

TEST_F(FramePortTest, DrainForgetsWhatArrived) {
    FramePort port(*can, {0x7E4});
    port.Install(Forward());
    Deliver(0x7E4, {0x4F});
    Deliver(0x7E4, {0x4F});
    // The subscriber runs in arrival order: once the marker is forwarded, both frames
    // are in the port's queue.
    Deliver(0x181, {0});
    ASSERT_TRUE(WaitFor([&] { return forwarded.Count() == 1; }));
    port.Drain();
    EXPECT_EQ(port.Receive(FramePort::Clock::now()), std::nullopt);
    // Draining empties the queue but does not stop the port: a frame that arrives afterwards is
    // still received.
    Deliver(0x7E4, {0x44});
    const auto frame = port.Receive(FramePort::Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data[0], 0x44);
}

// A port nobody reads keeps the newest kCapacity frames, in their order.
TEST_F(FramePortTest, KeepsTheNewestFramesWhenNobodyReads) {
    FramePort port(*can, {0x701});
    // Calling the subscriber directly keeps the driver's thread out of it, so all frames are in
    // before the first Receive.
    const auto feed = port.Subscriber();
    const std::size_t sent = FramePort::kCapacity + 5;
    for (std::size_t i = 0; i < sent; ++i) {
        auto pdo = std::make_shared<Interop::TavikCanPdo>();
        pdo->CobId(0x701);
        pdo->Size(2);
        // The index is spread over two bytes, low byte first, so that frames stay distinguishable
        // beyond 255.
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i),
                                     static_cast<std::uint8_t>(i >> 8)};
        pdo->Data(Interop::ByteArray::CopyOf(std::span<const std::uint8_t>(data)));
        feed(pdo);
    }
    std::size_t received = 0;
    // With five frames more than fit, indexes 0 to 4 are dropped and the first one read is 5.
    std::size_t expected = sent - FramePort::kCapacity;
    while (const auto frame = port.Receive(FramePort::Clock::now())) {
        EXPECT_EQ(frame->data[0] | (frame->data[1] << 8), static_cast<int>(expected));
        ++expected;
        ++received;
    }
    EXPECT_EQ(received, FramePort::kCapacity);
}

TEST_F(FramePortTest, OutlivedByTheLibrarysCallback) {
    auto port = std::make_unique<FramePort>(*can, std::vector<std::uint32_t>{0x7E4});
    port->Install(Forward());
    // The library still holds the installed callback after this, so the callback must work without
    // the port.
    port.reset();
    Deliver(0x7E4, {0x4F});
    Deliver(0x182, {0x01});
    ASSERT_TRUE(WaitFor([&] { return forwarded.Count() == 1; }));
    // The port's own 0x7E4 came first and is absent here: it is still held back from the host once
    // the port is gone, while other ids still pass.
    EXPECT_EQ(forwarded.cobIds, (std::vector<std::uint32_t>{0x182}));
}

}  // namespace
