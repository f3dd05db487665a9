/*
 * Builds PDO layouts from a device description and cuts received frames into values by such a
 * layout. The communication object gives the identifier and direction, the mapping object 0x200
 * above it gives the list of entries, and the file then adds names and data types. DecodePdo walks
 * that list with a running bit position, which makes the order and width of each entry matter,
 * including those not shown. Frames whose mapping is not known go through DecodeUnmappedPdo and
 * are shown as plain hex.
 */
#include "bus/pdo_values.h"

#include <optional>

#include "bus/bus_text.h"
#include "bus/typed_value_text.h"
#include "tavikcan/eds/number.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

namespace {

// The highest number of mapping entries a PDO can have (subindexes 1..64).
constexpr std::uint8_t kMaxMappedValues = 64;

// Reads one entry of the file as an unsigned number. A missing entry, an entry without a value,
// text that is no number and a negative number all give nullopt, so callers have one failure case
// to handle.
std::optional<std::uint64_t> NumberOf(const eds::EdsFile& file, std::uint16_t index,
                                      std::uint8_t subindex, std::uint8_t node) {
    const eds::SubObject* entry = file.Find(index, subindex);
    const eds::ValueText* text = entry != nullptr ? entry->Value() : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto number = eds::ParseNumber(text->text, node);
    if (!number || number->negative) {
        return std::nullopt;
    }
    return number->magnitude;
}

bool IsDummy(const PdoValueLayout& value) {
    // Indexes this low are data types in CiA 301. Mapped into a PDO they act as padding: they take
    // up bits but carry no value.
    return value.index < 0x0020;
}

std::string ValueName(const PdoValueLayout& value) {
    return value.name.empty() ? EntryText(value.index, value.subindex) : value.name;
}

}  // namespace

void NameValuesFromFile(PdoLayout& layout, const eds::EdsFile& file) {
    for (PdoValueLayout& value : layout.values) {
        // A name or type the layout already has is kept; the file fills the gaps and does not
        // overwrite.
        if (!value.name.empty() && value.dataType != 0) {
            continue;
        }
        const eds::SubObject* entry = file.Find(value.index, value.subindex);
        if (entry == nullptr) {
            continue;
        }
        if (value.name.empty()) {
            value.name = Utf8Name(file.DisplayName(*entry));
        }
        if (value.dataType == 0) {
            value.dataType = entry->data_type;
        }
    }
}

std::vector<PdoLayout> PdoLayoutsOfFile(std::uint8_t node, const eds::EdsFile& file) {
    std::vector<PdoLayout> layouts;
    for (const bool transmit : {false, true}) {
        const std::uint16_t first = transmit ? 0x1800 : 0x1400;
        // Relies on the objects being sorted by index: the walk starts at the first communication
        // object of this direction and stops after its 0x200 indexes.
        for (auto it = file.objects.lower_bound(first);
             it != file.objects.end() && it->first < first + 0x200; ++it) {
            const std::uint16_t communication = it->first;
            const auto cobId = NumberOf(file, communication, 1, node);
            // Bit 31 marks the PDO as not in use. Without a usable identifier no frame could be
            // matched to the layout, so the PDO is skipped.
            if (!cobId || *cobId > 0xFFFFFFFFu || (*cobId & 0x80000000u) != 0) {
                continue;
            }
            PdoLayout layout;
            layout.extended = (*cobId & 0x20000000u) != 0;
            // Bit 29 selects the 29-bit identifier. The mask also drops the flag bits: 0x40000185
            // becomes 0x185.
            layout.cobId =
                static_cast<std::uint32_t>(*cobId & (layout.extended ? 0x1FFFFFFFu : 0x7FFu));
            layout.node = node;
            layout.transmit = transmit;
            layout.number = static_cast<std::uint16_t>(communication - first + 1);
            // 0x1801 is TPDO 2, and its mapping object is 0x1A01.
            const auto mapping = static_cast<std::uint16_t>(communication + 0x200);
            const auto count = NumberOf(file, mapping, 0, node);
            const std::uint64_t entries =
                count ? std::min<std::uint64_t>(*count, kMaxMappedValues) : 0;
            for (std::uint64_t sub = 1; sub <= entries; ++sub) {
                const auto value = NumberOf(file, mapping, static_cast<std::uint8_t>(sub), node);
                if (!value || *value > 0xFFFFFFFFu) {
                    // Stops instead of skipping the entry: its width is unknown, so the bit
                    // positions of all later values would be wrong.
                    break;
                }
                PdoValueLayout entry;
                // Index, subindex and length in bits are packed into 32 bits: 0x60000108 is entry
                // 0x6000:01 with 8 bits.
                entry.index = static_cast<std::uint16_t>(*value >> 16);
                entry.subindex = static_cast<std::uint8_t>(*value >> 8);
                entry.bits = static_cast<std::uint8_t>(*value);
                layout.values.push_back(entry);
            }
            NameValuesFromFile(layout, file);
            layouts.push_back(std::move(layout));
        }
    }
    return layouts;
}

bool MayCarryPdo(std::uint32_t standardId) {
    // What remains is 0x081..0x0FF, 0x181..0x580, 0x600 and 0x680..0x6DF. The first range also
    // holds the default emergency identifiers, so a true result does not prove that the frame is a
    // PDO.
    return !(standardId <= 0x080 || (standardId >= 0x100 && standardId <= 0x180) ||
             (standardId >= 0x581 && standardId <= 0x5FF) ||
             (standardId >= 0x601 && standardId <= 0x67F) || standardId >= 0x6E0);
}

std::string PdoName(bool transmit, std::uint16_t number, std::uint8_t node) {
    std::string name = (transmit ? "TPDO" : "RPDO") + std::to_string(number);
    if (node >= 1 && node <= 127) {
        name += " of node " + std::to_string(node);
    }
    return name;
}

DecodedFrame DecodePdo(const BusFrame& frame, const PdoLayout& layout) {
    DecodedFrame decoded;
    decoded.service = Service::kPdo;
    // A node outside 1..127 means the layout belongs to no known node, and the field stays unset.
    if (layout.node >= 1 && layout.node <= 127) {
        decoded.node = layout.node;
    }
    const std::string name = PdoName(layout.transmit, layout.number, layout.node);
    AddText(decoded, "pdo", (layout.transmit ? "TPDO" : "RPDO") + std::to_string(layout.number));
    if (frame.remote) {
        decoded.summary = "remote request for " + name;
        AddFlag(decoded, "remote", true);
        return decoded;
    }
    const auto bytes = Payload(frame);
    if (layout.values.empty()) {
        decoded.summary =
            name + " (nothing mapped): " + (bytes.empty() ? "no data" : HexBytes(bytes));
        AddText(decoded, "data", HexBytes(bytes));
        return decoded;
    }
    // PDO values are packed from the lowest bit up, so the whole payload becomes one number and
    // each value is shifted out of it. With 8 and 16 bits mapped, 01 2E FB gives 0xFB2E01: first
    // 0x01, then 0xFB2E, which is -1234 as a signed 16-bit value.
    const std::uint64_t raw = LittleEndian(bytes);
    const std::size_t available = bytes.size() * 8;
    std::size_t position = 0;
    std::string shown;
    std::string missing;
    for (const PdoValueLayout& value : layout.values) {
        const std::size_t bits = value.bits;
        const bool fits = position + bits <= available;
        if (!IsDummy(value)) {
            if (!fits) {
                missing += (missing.empty() ? "" : ", ") + ValueName(value);
            } else {
                // An entry of no bits may stand at position 64, where shifting a 64-bit number
                // would be undefined. The field still has the bits of later values above its own,
                // so the width goes along to ShowBitField.
                const std::uint64_t field = bits == 0 ? 0 : raw >> position;
                ShownValue text = ShowBitField(value.dataType, field, value.bits);
                shown += (shown.empty() ? "" : ", ") + ValueName(value) + " = " + text.text;
                // The position in fields is taken before the field is appended, so it points at
                // the entry added right after; the two steps must stay in this order.
                decoded.pdoValues.push_back(
                    {value.index, value.subindex, decoded.fields.size(), std::move(text.text)});
                decoded.fields.push_back({ValueName(value), std::move(text.value)});
            }
        }
        // Advances for dummies and for values that did not fit as well. After the first value that
        // does not fit, no later one can fit either.
        position += bits;
    }
    decoded.summary = name + ": " + (shown.empty() ? "no values" : shown);
    // Rounded up to whole bytes: 12 mapped bits need 2 bytes.
    const std::size_t mappedBytes = (position + 7) / 8;
    if (!missing.empty()) {
        AddText(decoded, "missing", missing);
    }
    // Tested first, because no frame length could satisfy such a mapping and blaming the length of
    // this frame would mislead.
    if (position > 64) {
        AddProblem(decoded, "the mapping has " + std::to_string(position) +
                                " bits, more than a frame holds" +
                                (missing.empty() ? "" : ": " + missing + " missing"));
    } else if (!missing.empty()) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", the mapping has " +
                                std::to_string(mappedBytes) + ": " + missing + " missing");
    } else if (bytes.size() > mappedBytes) {
        AddProblem(decoded,
                   ByteCount(bytes.size()) + ", the mapping has " + std::to_string(mappedBytes));
    }
    return decoded;
}

DecodedFrame DecodeUnmappedPdo(const BusFrame& frame, std::uint8_t node, bool transmit,
                               std::uint16_t number) {
    DecodedFrame decoded;
    decoded.service = Service::kPdo;
    decoded.node = node;
    const std::string name = PdoName(transmit, number, node);
    AddText(decoded, "pdo", (transmit ? "TPDO" : "RPDO") + std::to_string(number));
    if (frame.remote) {
        decoded.summary = "remote request for " + name;
        AddFlag(decoded, "remote", true);
        return decoded;
    }
    const auto bytes = Payload(frame);
    decoded.summary = name + ": " + (bytes.empty() ? "no data" : HexBytes(bytes));
    AddText(decoded, "data", HexBytes(bytes));
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
