#include "tavikcan/master/candump_format.h"

#include <algorithm>
#include <string_view>

#include "tavikcan/master/hex_text.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// candump's flag of an error frame's identifier.
constexpr std::uint32_t kErrorFrameFlag = 0x20000000u;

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
    if (micros < 0) {
        micros = 0;
    }
    std::string seconds = std::to_string(micros / 1000000);
    const std::size_t width = wideSeconds ? 10 : 3;
    if (seconds.size() < width) {
        seconds.insert(0, width - seconds.size(), '0');
    }
    const std::string fraction = std::to_string(1000000 + micros % 1000000).substr(1);
    return seconds + "." + fraction;
}

std::string CandumpLogLine(std::int64_t microsSinceEpoch, const std::string& bus,
                           const CanFrameView& frame) {
    return "(" + SecondsText(microsSinceEpoch, true) + ") " + bus + " " + IdText(frame) + "#" +
           (frame.remote ? "R" : HexBytes(frame.data, ""));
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
