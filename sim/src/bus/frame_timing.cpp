#include "tavikcan/sim/frame_timing.h"

#include <algorithm>
#include <stdexcept>

namespace tavikcan::sim {

namespace {

// Bits after the CRC that bit stuffing leaves alone: CRC delimiter (1), ACK slot and
// delimiter (2), end of frame (7), intermission (3).
constexpr std::uint32_t kUnstuffedTail = 1 + 2 + 7 + 3;

// Feeds the stuffed part of a frame bit by bit: keeps the CRC-15 over what it has seen and
// counts the stuff bits a transmitter inserts (after five equal bits one of the other
// value, which itself starts the next run).
class StuffCounter {
  public:
    void Add(std::uint32_t value, int bits, bool into_crc = true) {
        for (int i = bits - 1; i >= 0; --i) {
            const bool bit = ((value >> i) & 1u) != 0;
            ++bits_;
            if (into_crc) {
                const bool feedback = bit != (((crc_ >> 14) & 1u) != 0);
                crc_ = static_cast<std::uint16_t>((crc_ << 1) & 0x7FFFu);
                if (feedback) {
                    crc_ ^= 0x4599u;
                }
            }
            if (run_ > 0 && bit == last_) {
                ++run_;
            } else {
                last_ = bit;
                run_ = 1;
            }
            if (run_ == 5) {
                ++stuff_bits_;
                last_ = !bit;
                run_ = 1;
            }
        }
    }
    std::uint16_t Crc() const { return crc_; }
    std::uint32_t Bits() const { return bits_ + stuff_bits_; }

  private:
    std::uint16_t crc_ = 0;
    std::uint32_t bits_ = 0;
    std::uint32_t stuff_bits_ = 0;
    bool last_ = false;
    int run_ = 0;
};

}  // namespace

std::uint32_t FrameBitCount(const CanFrame& frame) {
    StuffCounter counter;
    const std::uint32_t rtr = frame.remote ? 1u : 0u;
    counter.Add(0, 1);  // start of frame (dominant)
    if (frame.extended) {
        counter.Add((frame.id >> 18) & 0x7FFu, 11);  // base identifier
        counter.Add(1, 1);                           // SRR (recessive)
        counter.Add(1, 1);                           // IDE (recessive: extended)
        counter.Add(frame.id & 0x3FFFFu, 18);        // identifier extension
        counter.Add(rtr, 1);
        counter.Add(0, 2);  // r1, r0
    } else {
        counter.Add(frame.id & 0x7FFu, 11);
        counter.Add(rtr, 1);
        counter.Add(0, 2);  // IDE (dominant: standard), r0
    }
    counter.Add(frame.dlc & 0x0Fu, 4);
    if (!frame.remote) {
        const std::size_t bytes = std::min<std::size_t>(frame.dlc, 8);
        for (std::size_t i = 0; i < bytes; ++i) {
            counter.Add(frame.data[i], 8);
        }
    }
    counter.Add(counter.Crc(), 15, false);
    return counter.Bits() + kUnstuffedTail;
}

std::chrono::nanoseconds FrameDuration(const CanFrame& frame, std::uint32_t bit_rate) {
    if (bit_rate == 0) {
        throw std::invalid_argument("FrameDuration: the bit rate must be positive");
    }
    const std::uint64_t bits = FrameBitCount(frame);
    return std::chrono::nanoseconds((bits * 1'000'000'000ull + bit_rate / 2) / bit_rate);
}

}  // namespace tavikcan::sim
