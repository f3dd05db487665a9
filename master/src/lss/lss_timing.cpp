#include "tavikcan/master/lss_timing.h"

#include <array>

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

using std::chrono::milliseconds;

// A standard 8-byte data frame at its longest: 111 bits, 24 stuff bits at most, and the
// 3-bit intermission counted in the 111.
constexpr std::uint64_t kLongestFrameBits = 135;
// A slave's main loop and the bridge's TCP path, with room to spare (lss_timing.h).
constexpr milliseconds kStepAllowance{25};
constexpr milliseconds kAnswerAllowance{250};
constexpr milliseconds kStoreAllowance{1000};
constexpr milliseconds kUnknownRateStep{80};
// Request and answer, each behind one frame of higher priority.
constexpr std::uint64_t kFramesPerStep = 4;

// Table 0, in bit/s; 0 for reserved (5) and automatic detection (9).
constexpr std::array<std::uint32_t, 10> kTable0{1000000, 800000, 500000, 250000, 125000,
                                                0,       50000,  20000,  10000,  0};

milliseconds FramesTime(std::uint32_t bitRate) {
    if (bitRate == 0) {
        return milliseconds(0);
    }
    const std::uint64_t micros = kFramesPerStep * kLongestFrameBits * 1000000 / bitRate;
    return milliseconds((micros + 999) / 1000);
}

}  // namespace

LssTimeouts DefaultLssTimeouts(std::optional<std::uint32_t> bitRate) {
    LssTimeouts timeouts;
    if (!bitRate) {
        timeouts.step = kUnknownRateStep;
        timeouts.answer = kAnswerAllowance + kUnknownRateStep;
        timeouts.store = kStoreAllowance + kUnknownRateStep;
        return timeouts;
    }
    const milliseconds frames = FramesTime(*bitRate);
    timeouts.step = kStepAllowance + frames;
    timeouts.answer = kAnswerAllowance + frames;
    timeouts.store = kStoreAllowance + frames;
    return timeouts;
}

std::chrono::milliseconds DefaultStepTimeout(std::optional<std::uint32_t> bitRate) {
    return DefaultLssTimeouts(bitRate).step;
}

std::optional<std::uint8_t> BitTimingIndexOf(std::uint32_t bitRate) {
    for (std::size_t i = 0; i < kTable0.size(); ++i) {
        if (kTable0[i] != 0 && kTable0[i] == bitRate) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> BitRateOfTimingIndex(std::uint8_t index) {
    if (index >= kTable0.size() || kTable0[index] == 0) {
        return std::nullopt;
    }
    return kTable0[index];
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
