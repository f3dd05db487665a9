/*
 * Reads the `rpdo` or `tpdo` mapping of one slave into PdoDescriptions. ReadPdos goes through the
 * numbered PDOs and their keys and leaves the two values with rules of their own to CobId and
 * Mapping. Numbers are range-checked before they are narrowed to the type of their member, so the
 * casts lose nothing. The DCF is optional: without one, the checks against its objects are left
 * out.
 */
#include "network/pdo_keys.h"

#include "tavikcan/master/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

constexpr std::uint64_t kMostPdos = 512;
constexpr std::size_t kMostMapped = 64;  // sub-indices 1..64 of a mapping object

std::vector<PdoMappingDescription> Mapping(const Field& field, const eds::EdsFile* dcf) {
    std::vector<PdoMappingDescription> mapping;
    const std::vector<Field> items = ListEntries(field);
    if (items.size() > kMostMapped) {
        field.Refuse("maps " + std::to_string(items.size()) + " entries; a PDO maps at most " +
                     std::to_string(kMostMapped));
    }
    for (const Field& item : items) {
        PdoMappingDescription mapped;
        // Flags tell a missing key from a value of 0, since sub-index 0 is accepted. If both keys
        // are missing, the message below names `index`.
        bool haveIndex = false, haveSub = false;
        for (const Field& entry : MapEntries(item)) {
            CheckKnown(entry, {"index", "sub_index"});
            if (entry.Leaf() == "index") {
                mapped.index = static_cast<std::uint16_t>(Unsigned(entry, 1, 0xFFFF));
                haveIndex = true;
            } else {
                mapped.subindex = static_cast<std::uint8_t>(Unsigned(entry, 0, 0xFF));
                haveSub = true;
            }
        }
        if (!haveIndex || !haveSub) {
            item.Refuse(std::string("lacks `") + (haveIndex ? "sub_index" : "index") +
                        "` (a mapped entry takes index and sub_index)");
        }
        // Below 0x1000 are the dummy entries of data types, which no DCF has to list.
        if (dcf && mapped.index >= 0x1000 && !dcf->Find(mapped.index, mapped.subindex)) {
            item.Refuse("the DCF has no entry 0x" + Hex(mapped.index, 4) + ":" +
                        Hex(mapped.subindex, 2) + " to map");
        }
        mapping.push_back(mapped);
    }
    return mapping;
}

std::optional<std::uint32_t> CobId(const Field& field) {
    // yaml-cpp gives a plain scalar the tag "?" and a quoted one "!", so only an unquoted auto
    // leaves the identifier open; a quoted one goes on to the number check.
    if (field.value.IsScalar() && field.value.Tag() == "?" && field.value.Scalar() == "auto") {
        return std::nullopt;
    }
    // The wide range lets a COB-ID with flag bits, such as 0x80000181, get past this check and
    // reach the message below, which points to `enabled`.
    const auto cobId = Unsigned(field, 1, 0xFFFFFFFFu);
    if (cobId > 0x7FF) {
        field.Refuse("'" + Text(field) +
                     "' is no 11-bit CAN identifier (1 to 0x7FF, or auto; `enabled` says "
                     "whether the PDO is valid)");
    }
    return static_cast<std::uint32_t>(cobId);
}

}  // namespace

void ReadPdos(const Field& field, bool transmit, const eds::EdsFile* dcf,
              std::vector<PdoDescription>& pdos) {
    for (const Field& numbered : MapEntries(field)) {
        PdoDescription pdo;
        pdo.transmit = transmit;
        // The PDO number is the mapping's key, so the key node is wrapped in a Field to be read
        // and refused like a value.
        pdo.number = static_cast<std::uint16_t>(
            Unsigned(Field{numbered.name, numbered.key, numbered.line}, 1, kMostPdos));
        // TPDO 3 gives 0x1800 + 3 - 1 = 0x1802, and RPDO 512 gives 0x15FF. The number therefore
        // has to be at least 1 here.
        const auto communication =
            static_cast<std::uint16_t>((transmit ? 0x1800 : 0x1400) + pdo.number - 1);
        if (dcf && !dcf->FindObject(communication)) {
            numbered.Refuse(std::string("the DCF has no ") + (transmit ? "TPDO " : "RPDO ") +
                            std::to_string(pdo.number) + " (no object 0x" + Hex(communication, 4) +
                            ")");
        }
        for (const Field& entry : MapEntries(numbered)) {
            CheckKnown(entry, {"enabled", "cob_id", "transmission", "inhibit_time", "event_timer",
                               "event_deadline", "sync_start", "mapping"});
            const std::string_view key = entry.Leaf();
            if (key == "enabled") {
                pdo.enabled = Boolean(entry);
            } else if (key == "cob_id") {
                pdo.cobId = CobId(entry);
            } else if (key == "transmission") {
                pdo.transmission = static_cast<std::uint8_t>(Unsigned(entry, 0, 0xFF));
            } else if (key == "inhibit_time") {
                pdo.inhibitTime = static_cast<std::uint16_t>(Time(entry, 0xFFFF, "x 100 us"));
            } else if (key == "event_timer") {
                pdo.eventTimer = static_cast<std::uint16_t>(Time(entry, 0xFFFF, "ms"));
            } else if (key == "event_deadline") {
                pdo.eventDeadline = static_cast<std::uint16_t>(Time(entry, 0xFFFF, "ms"));
            } else if (key == "sync_start") {
                pdo.syncStart = static_cast<std::uint8_t>(Unsigned(entry, 0, 240));
            } else {
                // Only `mapping` is left of the names CheckKnown admits. A name added to that list
                // needs a branch of its own above, or its value would be read as a mapping.
                pdo.mapping = Mapping(entry, dcf);
            }
        }
        pdos.push_back(std::move(pdo));
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
