#include "tavikcan/master/candump_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "tavikcan/master/hex_text.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// candump's flag of an error frame's identifier.
constexpr std::uint32_t kErrorFrameFlag = 0x20000000u;

// "1700000000.123456" needs 17 characters; an int64's seconds, 13 more.
using SecondsBuffer = std::array<char, 40>;

// The text of SecondsText, NUL-terminated.
void FormatSeconds(SecondsBuffer& text, std::int64_t micros, bool wideSeconds) {
    if (micros < 0) {
        micros = 0;
    }
    char seconds[24];
    const char* end = std::to_chars(seconds, seconds + sizeof seconds, micros / 1000000).ptr;
    const auto digits = static_cast<std::size_t>(end - seconds);
    const std::size_t width = wideSeconds ? 10 : 3;
    std::size_t at = 0;
    for (std::size_t i = digits; i < width; ++i) {
        text[at++] = '0';
    }
    for (std::size_t i = 0; i < digits; ++i) {
        text[at++] = seconds[i];
    }
    text[at++] = '.';
    std::int64_t fraction = micros % 1000000;
    for (std::size_t i = 6; i > 0; --i) {
        text[at + i - 1] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    text[at + 6] = '\0';
}

std::string IdText(const CanFrameView& frame) {
    return Hex(frame.id, frame.extended ? 8 : 3);
}

}  // namespace

CanFrameView FrameOfCobId(std::uint32_t cobId, std::span<const std::uint8_t> data) {
    CanFrameView frame;
    frame.extended = (cobId & TAVIKCAN_COBID_EXTENDED) != 0 || (cobId & 0x1FFFFFFFu) > 0x7FFu;
    frame.id = cobId & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.data = data.first(std::min<std::size_t>(data.size(), 8));
    return frame;
}

CanFrameView FrameViewOf(const BusFrame& frame) {
    CanFrameView view;
    view.id = frame.id;
    view.extended = frame.extended;
    view.remote = frame.remote;
    view.data =
        std::span<const std::uint8_t>(frame.data.data(), std::min<std::size_t>(frame.dlc, 8));
    return view;
}

CanFrameView ErrorFrameView(std::uint32_t errorClass) {
    static constexpr std::uint8_t kNoData[8] = {};
    CanFrameView view;
    view.id = kErrorFrameFlag | (errorClass & 0x1FFFFFFFu);
    view.extended = true;
    view.data = kNoData;
    return view;
}

std::string SecondsText(std::int64_t micros, bool wideSeconds) {
    SecondsBuffer text;
    FormatSeconds(text, micros, wideSeconds);
    return text.data();
}

std::string CandumpLogLine(std::int64_t microsSinceEpoch, const std::string& bus,
                           const CanFrameView& frame) {
    std::string line;
    WriteCandumpLogLine(line, microsSinceEpoch, bus, frame);
    return line;
}

void WriteCandumpLogLine(std::string& line, std::int64_t microsSinceEpoch, const std::string& bus,
                         const CanFrameView& frame) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto appendHex = [&line](std::uint64_t value, int width) {
        char text[16];
        int length = 0;
        do {
            text[length++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0 && length < 16);
        for (int i = length; i < width; ++i) {
            line += '0';
        }
        while (length > 0) {
            line += text[--length];
        }
    };
    line.clear();
    line += '(';
    SecondsBuffer seconds;
    FormatSeconds(seconds, microsSinceEpoch, true);
    line += seconds.data();
    line += ") ";
    line += bus;
    line += ' ';
    appendHex(frame.id, frame.extended ? 8 : 3);
    line += '#';
    if (frame.remote) {
        line += 'R';
        return;
    }
    for (std::uint8_t byte : frame.data) {
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0xF];
    }
}

std::string CandumpScreenLine(const std::string& bus, const CanFrameView& frame) {
    std::string line =
        "  " + bus + "  " + IdText(frame) + "   [" + std::to_string(frame.data.size()) + "]  ";
    line += frame.remote ? "remote request" : HexBytes(frame.data);
    return line;
}

std::string AlignedScreenLine(const std::string& bus, const CanFrameView& frame) {
    constexpr std::size_t kEightBytes = 8 * 3 - 1;  // "01 02 03 04 05 06 07 08"
    const std::size_t shown = frame.remote         ? std::string_view("remote request").size()
                              : frame.data.empty() ? 0
                                                   : frame.data.size() * 3 - 1;
    std::string line = CandumpScreenLine(bus, frame);
    line.append(shown < kEightBytes ? kEightBytes - shown : 0, ' ');
    return line;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
