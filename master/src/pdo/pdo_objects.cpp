/*
 * Resolves the objects a user wants in a PDO and checks them against the node's EDS file.
 * ParseMappedObject turns one text, numeric or a name, into a MappedObject, filling in name,
 * length and EDS entry where they are known. MappingRefusal then judges the whole list for one
 * direction. What stays unknown is not held against an object, so without an EDS only the total
 * length can be refused.
 */
#include "tavikcan/master/pdo_objects.h"

#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_procedure.h"
#include "text/hex_text.h"
#include "text/user_numbers.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// Length in bits from the size in bytes, 2 bytes giving 16. Types without a fixed size, or too
// wide for one PDO, have no usable length here.
std::optional<unsigned> BitsOfType(std::uint16_t dataType) {
    const std::size_t size = eds::FixedSize(dataType);
    if (size == 0 || size * 8 > kMostPdoBits) {
        return std::nullopt;
    }
    return static_cast<unsigned>(size * 8);
}

std::string Named(const MappedObject& object) {
    std::string text = ObjectName(object.index, object.subindex);
    if (!object.name.empty()) {
        text += " (" + Printable(object.name) + ")";
    }
    return text;
}

bool Writable(eds::AccessType access) {
    return access != eds::AccessType::kReadOnly && access != eds::AccessType::kConst;
}

}  // namespace

MappedObject ParseMappedObject(const std::string& text, const std::optional<EdsNames>& eds) {
    MappedObject object;
    // Only hex digits, x and colons make a text numeric; everything else, an empty text included,
    // is looked up as a name.
    const bool numeric =
        !text.empty() && text.find_first_not_of("0123456789abcdefABCDEFxX:") == std::string::npos;
    if (!numeric) {
        if (!eds) {
            throw MasterError(
                Failure::kBadValue,
                "'" + text + "' is no INDEX:SUB[:BITS]; names need the node's EDS file (--eds)");
        }
        const auto entry = eds->FindByName(text);
        if (!entry) {
            throw MasterError(Failure::kBadValue, "no entry named '" + text + "' in the EDS file");
        }
        object.index = entry->index;
        object.subindex = entry->subindex;
        object.name = entry->name;
        object.bits = BitsOfType(entry->dataType);
        object.entry = entry;
        return object;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', start)) {
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    // The rest after the last colon is a part too, so "6401:01:16" gives three and a text without
    // a colon gives one.
    parts.push_back(text.substr(start));
    if (parts.size() < 2 || parts.size() > 3) {
        throw MasterError(Failure::kBadValue,
                          "'" + text + "' is no INDEX:SUB[:BITS] (6000:01, 6401:01:16)");
    }
    object.index = static_cast<std::uint16_t>(ParseUnsigned(parts[0], 0xFFFF, "index", true));
    object.subindex = static_cast<std::uint8_t>(ParseUnsigned(parts[1], 0xFF, "subindex", true));
    if (parts.size() == 3) {
        object.bits = static_cast<unsigned>(ParseUnsigned(parts[2], kMostPdoBits, "bit length"));
        if (*object.bits == 0) {
            throw MasterError(Failure::kBadValue, "'" + text + "': the bit length must be 1..64");
        }
    }
    if (eds) {
        // An object the EDS does not list is still accepted, without name or entry. A bit length
        // written by the user takes precedence over the one from the EDS type.
        if (const auto entry = eds->Find(object.index, object.subindex)) {
            object.name = entry->name;
            object.entry = entry;
            if (!object.bits) {
                object.bits = BitsOfType(entry->dataType);
            }
        }
    }
    return object;
}

// Returns the first reason found, or an empty text when nothing speaks against the mapping.
std::string MappingRefusal(const std::vector<MappedObject>& objects, PdoKind kind) {
    const bool receive = kind == PdoKind::kReceive;
    for (const MappedObject& object : objects) {
        // Indexes below 0x1000 are CANopen's data type area, mapped as dummy entries to fill gaps,
        // so the access rules do not apply to them.
        if (!object.entry || object.index < 0x1000) {
            continue;
        }
        if (!object.entry->pdoMapping) {
            return Named(object) + " cannot be mapped: the EDS file gives it PDOMapping=0";
        }
        // A node takes what an RPDO brings as a write, and sends what a TPDO carries as a
        // read.
        if (receive && !Writable(object.entry->access)) {
            return Named(object) + " cannot go into an RPDO: the EDS file makes it " +
                   eds::AccessTypeName(object.entry->access);
        }
        if (!receive && object.entry->access == eds::AccessType::kWriteOnly) {
            return Named(object) + " cannot go into a TPDO: the EDS file makes it wo";
        }
    }
    unsigned total = 0;
    std::string parts;
    for (const MappedObject& object : objects) {
        // Objects of unknown length are left out, which makes the total a lower bound: it can
        // prove a mapping too long, not that it fits. Lengths of 32, 32 and 8 add up to 72 and are
        // refused.
        if (!object.bits) {
            continue;
        }
        total += *object.bits;
        parts += (parts.empty() ? "" : ", ") + ObjectName(object.index, object.subindex) + " " +
                 std::to_string(*object.bits);
    }
    if (total > kMostPdoBits) {
        return "the objects take " + std::to_string(total) + " bits (" + parts +
               "), more than the " + std::to_string(kMostPdoBits) + " one PDO carries";
    }
    return {};
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
