// The PDO ring and the block-transfer CRC of the open driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "canopen/pdo_buffer.h"
#include "canopen/sdo_client.h"
#include "tavikcan/open_driver/results.h"

using tavikcan::open_driver::CanFrame;
using tavikcan::open_driver::canopen::PdoBuffer;

namespace {

// The first data byte numbers the frame, so a test can tell which frames survived and in which
// order. The remote and extended flags keep the defaults of CanFrame.
CanFrame Frame(std::uint32_t id, std::uint8_t first) {
    CanFrame f;
    f.id = id;
    f.dlc = 2;
    f.data[0] = first;
    f.data[1] = 0xEE;
    return f;
}

}  // namespace

// 0x31C3 is the check value of the CRC with polynomial 0x1021 and a start value of 0. Starting
// from 0xFFFF would give 0x29B1 for the same nine digits.
TEST(OpenDriverSdoBlockCrc, MatchesTheCcittCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(tavikcan::open_driver::canopen::SdoBlockCrc(
                  reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x31C3);
    // Without data the start value comes back unchanged, and the null pointer is not read.
    EXPECT_EQ(tavikcan::open_driver::canopen::SdoBlockCrc(nullptr, 0), 0);
}

TEST(OpenDriverPdoCobId, DecodesStandardExtendedAndRefusesFlags) {
    struct Case {
        std::uint32_t cobId;
        bool valid;
        std::uint32_t id;
        bool extended;
    };
    // Identifiers up to 0x7FF are standard and larger ones extended. Bit 29 forces the extended
    // form even for a small identifier, so 0x20000181 decodes to 0x181, extended. Bits 30 and 31
    // make the value invalid.
    const Case cases[] = {
        {0x181, true, 0x181, false},          {0x7FF, true, 0x7FF, false},
        {0x800, true, 0x800, true},           {0x20000181, true, 0x181, true},
        {0x1FFFFFFF, true, 0x1FFFFFFF, true}, {0x40000181, false, 0, false},
        {0x80000181, false, 0, false},
    };
    for (const Case& c : cases) {
        auto decoded = PdoBuffer::DecodeCobId(c.cobId);
        ASSERT_EQ(decoded.has_value(), c.valid) << std::hex << c.cobId;
        // A refused value has no identifier to compare; the zeros in those rows are only filler.
        if (c.valid) {
            EXPECT_EQ(decoded->id, c.id);
            EXPECT_EQ(decoded->extended, c.extended);
        }
    }
}

TEST(OpenDriverPdoBuffer, BuffersOnlyRegisteredIdsOldestFirst) {
    PdoBuffer buffer;
    buffer.Register(*PdoBuffer::DecodeCobId(0x181));
    EXPECT_FALSE(buffer.Offer(Frame(0x182, 1)));
    // The identifier matches the registration, so the frame is refused for being a remote request
    // alone.
    CanFrame remote = Frame(0x181, 9);
    remote.remote = true;
    EXPECT_FALSE(buffer.Offer(remote));
    EXPECT_TRUE(buffer.Offer(Frame(0x181, 1)));
    EXPECT_TRUE(buffer.Offer(Frame(0x181, 2)));

    CAN_PDO pdo{};
    ASSERT_TRUE(buffer.Take(pdo));
    EXPECT_EQ(pdo.cobId, 0x181u);
    EXPECT_EQ(pdo.size, 2);
    EXPECT_EQ(pdo.data[0], 1);
    EXPECT_EQ(pdo.rtr, 0);
    ASSERT_TRUE(buffer.Take(pdo));
    EXPECT_EQ(pdo.data[0], 2);
    EXPECT_FALSE(buffer.Take(pdo));

    buffer.UnregisterAll();
    EXPECT_FALSE(buffer.Offer(Frame(0x181, 3)));
}

// With room for 3, the frames 1 to 5 push out 1 and 2, and 3, 4 and 5 remain. The announced count
// is what can be fetched now, not how many arrived.
TEST(OpenDriverPdoBuffer, OverrunKeepsTheNewestAndIsReportedOnce) {
    PdoBuffer buffer;
    buffer.SetCapacity(3);
    buffer.Register(*PdoBuffer::DecodeCobId(0x281));
    for (std::uint8_t i = 1; i <= 5; ++i) {
        buffer.Offer(Frame(0x281, i));
    }
    auto announced = buffer.TakeAnnouncement();
    EXPECT_EQ(announced.count, 3);
    EXPECT_TRUE(announced.overrun);
    // Taking an announcement clears the overrun mark but removes no PDO.
    announced = buffer.TakeAnnouncement();
    EXPECT_EQ(announced.count, 3);  // still ready: nobody fetched them
    EXPECT_FALSE(announced.overrun);

    CAN_PDO pdo{};
    for (std::uint8_t expected = 3; expected <= 5; ++expected) {
        ASSERT_TRUE(buffer.Take(pdo));
        EXPECT_EQ(pdo.data[0], expected);
    }
    EXPECT_FALSE(buffer.Take(pdo));
    EXPECT_EQ(buffer.TakeAnnouncement().count, 0);
}

TEST(OpenDriverPdoBuffer, AnnouncesWhatIsReady) {
    PdoBuffer buffer;
    buffer.Register(*PdoBuffer::DecodeCobId(0x181));
    buffer.Offer(Frame(0x181, 1));
    buffer.Offer(Frame(0x181, 2));
    CAN_PDO pdo{};
    ASSERT_TRUE(buffer.Take(pdo));  // fetched by polling before any notification
    EXPECT_EQ(buffer.TakeAnnouncement().count, 1);
}

TEST(OpenDriverPdoBuffer, ShrinkingKeepsTheNewestAndSignalsOverrun) {
    PdoBuffer buffer;
    buffer.Register(*PdoBuffer::DecodeCobId(0x181));
    for (std::uint8_t i = 1; i <= 4; ++i) {
        buffer.Offer(Frame(0x181, i));
    }
    // Four frames are waiting when the capacity drops to 2. Frames 1 and 2 are discarded, and that
    // loss counts as an overrun just like one caused by arriving frames.
    buffer.SetCapacity(2);
    auto announced = buffer.TakeAnnouncement();
    EXPECT_EQ(announced.count, 2);
    EXPECT_TRUE(announced.overrun);
    CAN_PDO pdo{};
    ASSERT_TRUE(buffer.Take(pdo));
    EXPECT_EQ(pdo.data[0], 3);
}

TEST(OpenDriverPdoBuffer, ExtendedFramesCarryTheFrameBit) {
    PdoBuffer buffer;
    buffer.Register(*PdoBuffer::DecodeCobId(0x20000181));
    // The same number in standard and extended form means two different identifiers, so
    // registering one must not let the other in.
    CanFrame standard = Frame(0x181, 1);
    EXPECT_FALSE(buffer.Offer(standard));
    CanFrame extended = Frame(0x181, 2);
    extended.extended = true;
    EXPECT_TRUE(buffer.Offer(extended));
    CAN_PDO pdo{};
    ASSERT_TRUE(buffer.Take(pdo));
    // The stored identifier gets bit 29 back: 0x181 becomes 0x20000181, a value that could be
    // registered again as it is.
    EXPECT_EQ(pdo.cobId, 0x20000181u);
}
