// The CANopen decoder of `monitor --all`, fed arbitrary sequences of frames, with and
// without the EDS files of sim/eds for some nodes and a PDO layout as if read from a node.
//
// Input: a setup byte (bits 0..1 which EDS files: none; io_device_401 as node 5;
// io_device_401 as 5 and test_device as 6; hex_style_encoder as 5 and test_device as 1 —
// bit 2: a PDO layout follows: COB-ID (2 bytes, bit 15 = 29 bits with 0x10000 added), node,
// count (up to 8), and count entries of index (2), subindex, bits, data type (2)), then
// 13-byte frame records: a control byte (bits 0..3 DLC, bit 4 remote, bit 5 29-bit id, bit 6
// sent), the identifier (4 bytes, little-endian, masked to 11 or 29 bits) and 8 data bytes.
//
// Checked: nothing crashes; ServiceOf and NodeOf say what Decode says; the same sequence
// decodes the same on a second decoder; every summary is non-empty and every text (summary,
// field keys and texts, PDO value texts) is valid UTF-8, as JSON output needs; each PDO value
// names one of the frame's fields. The same frames through a NetworkView (the web command's
// model) give one trace line each with the decoder's words, every PDO value the decoder
// gave, and nodes and emergencies whose texts are valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/bus_decoder.h"
#include "tavikcan/master/network_view.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool ValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

const tavikcan::eds::EdsFile& Eds(const char* name) {
    static const tavikcan::eds::EdsFile io =
        tavikcan::eds::ReadEdsFile(std::string(TAVIKCAN_FUZZ_EDS_DIR) + "/io_device_401.eds");
    static const tavikcan::eds::EdsFile test =
        tavikcan::eds::ReadEdsFile(std::string(TAVIKCAN_FUZZ_EDS_DIR) + "/test_device.eds");
    static const tavikcan::eds::EdsFile encoder =
        tavikcan::eds::ReadEdsFile(std::string(TAVIKCAN_FUZZ_EDS_DIR) + "/hex_style_encoder.eds");
    const std::string wanted = name;
    return wanted == "io" ? io : wanted == "test" ? test : encoder;
}

struct Input {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    bool Has(std::size_t count) const { return bytes.size() - at >= count; }
    std::uint8_t Byte() { return Has(1) ? bytes[at++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
};

BusDecoder Prepare(std::uint8_t setup, const PdoLayout* layout) {
    BusDecoder decoder;
    switch (setup & 3) {
        case 1:
            decoder.AddNodeDescription(5, Eds("io"));
            break;
        case 2:
            decoder.AddNodeDescription(5, Eds("io"));
            decoder.AddNodeDescription(6, Eds("test"));
            break;
        case 3:
            decoder.AddNodeDescription(5, Eds("encoder"));
            decoder.AddNodeDescription(1, Eds("test"));
            break;
        default:
            break;
    }
    if (layout != nullptr) {
        decoder.SetPdo(*layout);
    }
    return decoder;
}

void CheckTexts(const DecodedFrame& decoded) {
    Check(!decoded.summary.empty());
    Check(ValidUtf8(decoded.summary));
    for (const DecodedField& field : decoded.fields) {
        Check(!field.key.empty() && ValidUtf8(field.key));
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            Check(ValidUtf8(*text));
        }
    }
    for (const DecodedPdoValue& value : decoded.pdoValues) {
        Check(value.field < decoded.fields.size() && ValidUtf8(value.text));
    }
}

void Describe(NetworkView& view, std::uint8_t setup, const PdoLayout* layout) {
    switch (setup & 3) {
        case 1:
            view.SetNodeDescription(5, Eds("io"));
            break;
        case 2:
            view.SetNodeDescription(5, Eds("io"));
            view.SetNodeDescription(6, Eds("test"));
            break;
        case 3:
            view.SetNodeDescription(5, Eds("encoder"));
            view.SetNodeDescription(1, Eds("test"));
            break;
        default:
            break;
    }
    if (layout != nullptr) {
        view.SetPdoLayout(*layout);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{std::span<const std::uint8_t>(data, size)};
    const std::uint8_t setup = input.Byte();
    PdoLayout layout;
    const bool withLayout = (setup & 4) != 0;
    if (withLayout) {
        const std::uint16_t cobId = input.U16();
        layout.extended = (cobId & 0x8000) != 0;
        layout.cobId = layout.extended ? 0x10000u + (cobId & 0x7FFF) : cobId & 0x7FFu;
        layout.node = input.Byte();
        layout.transmit = (layout.node & 0x80) == 0;
        layout.node &= 0x7F;
        const std::uint8_t count = input.Byte() % 9;
        for (std::uint8_t i = 0; i < count; ++i) {
            PdoValueLayout value;
            value.index = input.U16();
            value.subindex = input.Byte();
            value.bits = input.Byte();
            value.dataType = input.U16();
            layout.values.push_back(value);
        }
    }
    std::vector<BusFrame> frames;
    while (input.Has(13)) {
        BusFrame frame;
        const std::uint8_t control = input.Byte();
        frame.dlc = control & 0x0F;
        frame.remote = (control & 0x10) != 0;
        frame.extended = (control & 0x20) != 0;
        frame.sent = (control & 0x40) != 0;
        const std::uint32_t id = input.U16() | static_cast<std::uint32_t>(input.U16()) << 16;
        frame.id = id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
        for (std::uint8_t& byte : frame.data) {
            byte = input.Byte();
        }
        frames.push_back(frame);
    }

    BusDecoder first = Prepare(setup, withLayout ? &layout : nullptr);
    BusDecoder second = Prepare(setup, withLayout ? &layout : nullptr);
    NetworkView view;
    Describe(view, setup, withLayout ? &layout : nullptr);
    std::vector<std::string> lines;
    std::size_t pdoValues = 0;
    for (const BusFrame& frame : frames) {
        const Service service = first.ServiceOf(frame);
        const auto node = first.NodeOf(frame);
        const DecodedFrame decoded = first.Decode(frame);
        Check(decoded.service == service);
        Check(decoded.node == node);
        CheckTexts(decoded);
        lines.push_back((frame.sent ? "sent: " : "") + decoded.summary);
        pdoValues += decoded.pdoValues.size();
        CaptureRecord record;
        record.frame = frame;
        view.Take(record);
        const DecodedFrame again = second.Decode(frame);
        Check(again.service == decoded.service && again.node == decoded.node &&
              again.summary == decoded.summary && again.fields.size() == decoded.fields.size());
        for (std::size_t i = 0; i < decoded.fields.size(); ++i) {
            Check(again.fields[i].key == decoded.fields[i].key);
            // NaN reals compare unequal to themselves: compare what they are.
            const auto* real = std::get_if<double>(&decoded.fields[i].value);
            const auto* realAgain = std::get_if<double>(&again.fields[i].value);
            if (real != nullptr && realAgain != nullptr && *real != *real) {
                Check(*realAgain != *realAgain);
            } else {
                Check(again.fields[i].value == decoded.fields[i].value);
            }
        }
    }
    const std::vector<TraceLine> trace = view.TraceSince(0, 0);
    Check(trace.size() == lines.size());
    for (std::size_t i = 0; i < trace.size(); ++i) {
        Check(trace[i].text == lines[i] && ValidUtf8(trace[i].candump));
    }
    const std::vector<PdoValue> values = view.PdoValuesSince(0, 0);
    Check(values.size() == pdoValues);
    for (const PdoValue& value : values) {
        Check(ValidUtf8(value.name) && ValidUtf8(value.text) && ValidUtf8(value.pdo));
    }
    for (const NodeView& node : view.Nodes()) {
        Check(ValidUtf8(node.name) && ValidUtf8(node.stateName));
        for (const EmergencyView& emergency : view.Emergencies(node.node)) {
            Check(ValidUtf8(emergency.text));
        }
    }
    return 0;
}
