// Frames in cansend's syntax, as `tavikcan send` reads them from its command line.
//
// Checked: a refusal is a CansendSyntaxError only; a frame taken is a classic CAN frame
// (identifier within its width, at most 8 bytes, nothing beyond its length, no data in a
// remote frame), its COB-ID carries bit 29 exactly for a 29-bit identifier, and its text
// written back (CansendText) reads back as the same frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cansend_syntax.h"

namespace {

using namespace tavikcan::tool;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameFrame(const BusFrame& a, const BusFrame& b) {
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc &&
           a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BusFrame frame;
    try {
        frame = ParseCansendFrame(text);
    } catch (const CansendSyntaxError&) {
        return 0;
    }
    Check(frame.dlc <= 8);
    Check(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu));
    for (std::size_t i = frame.remote ? 0 : frame.dlc; i < frame.data.size(); ++i) {
        Check(frame.data[i] == 0);
    }
    const std::uint32_t cobId = CobIdOf(frame);
    Check(((cobId & 0x20000000u) != 0) == frame.extended);
    Check((cobId & 0x1FFFFFFFu) == frame.id);
    const BusFrame again = ParseCansendFrame(CansendText(frame));
    Check(SameFrame(again, frame));
    return 0;
}
