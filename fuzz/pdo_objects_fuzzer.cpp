// The object arguments of `tavikcan pdo map` (tools/src/pdo_objects.*): INDEX:SUB[:BITS]
// as typed, or a name looked up in the node's EDS file, and the refusals made before the
// node is touched. The input's first line is the argument; what follows, when it reads as
// an EDS file, is the node's EDS file (--eds).
//
// Checked: an argument is taken or refused with MasterError, nothing else; a bit length
// taken is 1..64; a numeric argument written again in another form (0x-prefixed, with
// the bit length it got) gives the same object; an object from the EDS file is that
// file's entry, with its name; a mapping is refused exactly when the bit lengths known
// exceed 64 or the EDS file marks an object (above the data type area) unmappable or of
// an access that does not fit the PDO.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_objects.h"

namespace {

using namespace tavikcan;
using namespace Tavik::Metrology::Can::TavikCan::Master;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::optional<MappedObject> Parse(const std::string& text, const std::optional<EdsNames>& eds) {
    try {
        return ParseMappedObject(text, eds);
    } catch (const MasterError&) {
        return std::nullopt;  // refused with a message: fine
    }
}

bool Same(const MappedObject& a, const MappedObject& b) {
    return a.index == b.index && a.subindex == b.subindex && a.bits == b.bits && a.name == b.name &&
           a.entry.has_value() == b.entry.has_value();
}

// What speaks against the object in a PDO of `kind`, as the EDS file tells it.
bool Unfit(const MappedObject& object, PdoKind kind) {
    if (!object.entry || object.index < 0x1000) {
        return false;
    }
    const eds::AccessType access = object.entry->access;
    const bool readOnly = access == eds::AccessType::kReadOnly || access == eds::AccessType::kConst;
    return !object.entry->pdoMapping || (kind == PdoKind::kReceive && readOnly) ||
           (kind == PdoKind::kTransmit && access == eds::AccessType::kWriteOnly);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line = input.find('\n');
    const std::string argument(input.substr(0, line));
    std::optional<EdsNames> eds;
    if (line != std::string_view::npos) {
        try {
            eds = EdsNames::FromFile(eds::ParseEdsText(input.substr(line + 1), "'fuzz input'"));
        } catch (const eds::EdsError&) {
        }
    }
    const std::optional<MappedObject> object = Parse(argument, eds);
    if (!object) {
        return 0;
    }
    Check(!object->bits || (*object->bits >= 1 && *object->bits <= kMostPdoBits));
    if (object->entry) {
        Check(eds && object->entry->index == object->index &&
              object->entry->subindex == object->subindex && object->entry->name == object->name);
        const auto again = eds->Find(object->index, object->subindex);
        Check(again && again->name == object->name);
    }
    const bool numeric =
        argument.find_first_not_of("0123456789abcdefABCDEFxX:") == std::string::npos;
    if (numeric) {
        char text[40];
        if (object->bits) {
            std::snprintf(text, sizeof text, "0x%04X:0x%02X:%u", object->index, object->subindex,
                          *object->bits);
        } else {
            std::snprintf(text, sizeof text, "%X:%X", object->index, object->subindex);
        }
        const std::optional<MappedObject> again = Parse(text, eds);
        Check(again && Same(*again, *object));
    }
    // The object some times over, as `pdo map` would get it.
    const unsigned copies = 1 + static_cast<unsigned>(size % 9);
    const std::vector<MappedObject> objects(copies, *object);
    for (PdoKind kind : {PdoKind::kReceive, PdoKind::kTransmit}) {
        const bool refused = !MappingRefusal(objects, kind).empty();
        const unsigned bits = object->bits ? copies * *object->bits : 0;
        Check(refused == (Unfit(*object, kind) || bits > kMostPdoBits));
    }
    return 0;
}
