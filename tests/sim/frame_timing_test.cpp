// Bit counts and durations of frames on a classic CAN bus, against counts derived apart
// from the code: bit stuffing and the CRC-15 decide how long a frame really is.

#include <gtest/gtest.h>

#include <string>

#include "tavikcan/sim/frame_timing.h"

namespace {

using tavikcan::sim::CanFrame;
using tavikcan::sim::FrameBitCount;
using tavikcan::sim::FrameDuration;

CanFrame Data(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
    CanFrame frame;
    frame.id = id;
    frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::size_t i = 0;
    for (std::uint8_t byte : bytes) {
        frame.data[i++] = byte;
    }
    return frame;
}

CanFrame Remote(std::uint32_t id, std::uint8_t dlc) {
    CanFrame frame;
    frame.id = id;
    frame.remote = true;
    frame.dlc = dlc;
    return frame;
}

CanFrame Extended(std::uint32_t id) {
    CanFrame frame;
    frame.id = id;
    frame.extended = true;
    return frame;
}

struct Case {
    const char* what;
    CanFrame frame;
    std::uint32_t bits;
};

// Every count is stuffed part (SOF .. CRC, with its stuff bits) + 13 (CRC delimiter 1,
// ACK 2, EOF 7, intermission 3). The first two are worked out by hand in full; for the
// others the CRC-15 (polynomial 0x4599, from 0, over SOF .. data) came from a separate
// bit-by-bit script, and the stuff bits were counted by hand from the bits written out.
const Case kCases[] = {
    // SOF, 11 id bits, RTR, IDE, r0, DLC 0000: 19 zeros; the CRC of zeros from 0 is 0:
    // 15 more zeros. 34 zeros take a stuff bit after every fifth: 6. 34 + 6 + 13 = 53.
    {"id 000, no data", Data(0x000, {}), 53},
    // 15 zeros (stuff after 5, 10, 15: 3), DLC 1000: the 1 follows the stuff bit 1, then
    // 3 + 64 zeros = 67 zeros: 13 stuff bits, 2 zeros left; CRC 0x145B = 001010001011011
    // adds no run of five: 16 stuff bits. 19 + 64 + 15 = 98; 98 + 16 + 13 = 127.
    {"id 000, eight zero bytes", Data(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 127},
    // 0 10101010101 000 1000 then 10101010 x 8: no run longer than three; CRC 0x7DCE =
    // 111110111001110 after the data's last 0: one run of five ones, one stuff bit.
    // 98 + 1 + 13 = 112.
    {"id 555, eight bytes AA", Data(0x555, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), 112},
    // SOF 0, 11 ones: a stuff bit after the 5th and the 10th (2); 000 1000; 64 ones: 12
    // stuff bits and 4 ones left, which the first bit of CRC 0x4C89 = 100110010001001
    // makes five: 1 more. 15 stuff bits: 98 + 15 + 13 = 126.
    {"id 7FF, eight bytes FF", Data(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 126},
    // An SDO upload request (CRC 0x3576): 13 stuff bits, most of them in the zero bytes;
    // this and the rows below were counted by the script only.
    {"SDO request 605", Data(0x605, {0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}), 124},
    {"id 700, one byte", Data(0x700, {0x05}), 59},
    // Remote frames carry no data bits whatever their DLC: node guarding (DLC 1), and a
    // remote frame with DLC 8 is as short as one with DLC 0 but for the DLC bits.
    {"remote 705, DLC 1 (node guarding)", Remote(0x705, 1), 49},
    {"remote 7FF, DLC 0", Remote(0x7FF, 0), 50},
    {"remote 000, DLC 8", Remote(0x000, 8), 52},
    // Extended: SOF, 11 base, SRR, IDE, 18 extension, RTR, r1, r0, DLC: 39 bits before
    // the CRC.
    {"extended 12345678, no data", Extended(0x12345678 & 0x1FFFFFFF), 69},
    {"extended 00000000, no data", Extended(0), 74},
};

TEST(FrameTiming, BitCountsIncludeStuffBitsAndTheInterFrameSpace) {
    for (const Case& c : kCases) {
        EXPECT_EQ(FrameBitCount(c.frame), c.bits) << c.what;
    }
}

TEST(FrameTiming, DurationIsTheBitCountAtTheBitRate) {
    // 125 kbit/s: 8 us a bit; 1 Mbit/s: 1 us; 800 kbit/s: 1.25 us.
    for (const Case& c : kCases) {
        EXPECT_EQ(FrameDuration(c.frame, 125'000).count(), c.bits * 8000) << c.what;
        EXPECT_EQ(FrameDuration(c.frame, 1'000'000).count(), c.bits * 1000) << c.what;
        EXPECT_EQ(FrameDuration(c.frame, 800'000).count(), c.bits * 1250) << c.what;
    }
    // A rate that does not divide a second: rounded to the nearest nanosecond.
    EXPECT_EQ(FrameDuration(Data(0x000, {}), 300'000).count(), 176667);  // 53 / 300000 s
    EXPECT_THROW(FrameDuration(Data(0x000, {}), 0), std::invalid_argument);
}

TEST(FrameTiming, OnlyTheBitsOnTheWireCount) {
    // Bytes beyond the DLC, and a DLC above 8, add nothing beyond eight bytes.
    CanFrame short_frame = Data(0x123, {0x11, 0x22});
    CanFrame with_garbage = short_frame;
    with_garbage.data[5] = 0xFF;
    EXPECT_EQ(FrameBitCount(with_garbage), FrameBitCount(short_frame));
    EXPECT_EQ(FrameBitCount(short_frame), 65u);
    CanFrame remote_with_data = Remote(0x705, 1);
    remote_with_data.data[0] = 0x55;
    EXPECT_EQ(FrameBitCount(remote_with_data), 49u);
}

}  // namespace
