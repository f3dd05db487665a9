#include "boot/slave_configuration.h"

#include "tavikcan/master/master_error.h"
#include "tavikcan/master/typed_value.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

std::vector<std::uint8_t> Bytes(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

// Dummy mapping entries (CiA 301): the index is the data type itself.
bool IsDummyEntry(std::uint16_t index) {
    return index >= 0x0001 && index <= 0x0007;
}

std::size_t MappedBits(const PdoMappingDescription& entry, const EdsNames* dcf) {
    std::uint16_t dataType = 0;
    if (IsDummyEntry(entry.index)) {
        dataType = entry.index;
    } else if (dcf != nullptr) {
        if (const auto found = dcf->Find(entry.index, entry.subindex)) {
            dataType = found->dataType;
        }
    }
    const std::size_t size = ValueTypeSize(ValueTypeFromDataType(dataType));
    if (size == 0) {
        throw MasterError(Failure::kBadValue,
                          "mapped object " + ObjectName(entry.index, entry.subindex) +
                              ": its size is not known (not in the slave's DCF, or no number)");
    }
    return size * 8;
}

// The COB-ID of the predefined connection set for PDOs 1..4; none beyond.
std::optional<std::uint32_t> PredefinedCobId(const PdoDescription& pdo, std::uint8_t node) {
    if (pdo.number < 1 || pdo.number > 4) {
        return std::nullopt;
    }
    const std::uint32_t base = pdo.transmit ? 0x180u : 0x200u;
    return base + 0x100u * (pdo.number - 1u) + node;
}

}  // namespace

PdoChange PdoChangeOf(const PdoDescription& pdo, std::uint8_t node, const EdsNames* dcf) {
    PdoChange change;
    change.pdo.kind = pdo.transmit ? PdoKind::kTransmit : PdoKind::kReceive;
    change.pdo.number = pdo.number;
    if (pdo.mapping) {
        std::map<std::uint8_t, std::uint32_t> entries;
        std::uint8_t sub = 1;
        for (const PdoMappingDescription& entry : *pdo.mapping) {
            entries[sub++] = std::uint32_t{entry.index} << 16 | std::uint32_t{entry.subindex} << 8 |
                             static_cast<std::uint32_t>(MappedBits(entry, dcf));
        }
        change.mapping = std::move(entries);
    }
    if (pdo.transmission) {
        change.communication[2] = Bytes(*pdo.transmission, 1);
    }
    if (pdo.inhibitTime) {
        change.communication[3] = Bytes(*pdo.inhibitTime, 2);
    }
    // Sub 5 is a TPDO's event timer and an RPDO's deadline (its event timer in CiA 301).
    if (pdo.transmit && pdo.eventTimer) {
        change.communication[5] = Bytes(*pdo.eventTimer, 2);
    } else if (!pdo.transmit && (pdo.eventDeadline || pdo.eventTimer)) {
        change.communication[5] =
            Bytes(pdo.eventDeadline ? *pdo.eventDeadline : *pdo.eventTimer, 2);
    }
    if (pdo.syncStart) {
        change.communication[6] = Bytes(*pdo.syncStart, 1);
    }
    change.cobId = pdo.cobId;
    if (pdo.enabled == false) {
        // Left unused: the COB-ID with bit 31 set, written as it is.
        std::optional<std::uint32_t> cobId = pdo.cobId ? pdo.cobId : PredefinedCobId(pdo, node);
        if (!cobId) {
            throw MasterError(Failure::kBadValue, change.pdo.Name() +
                                                      " disabled: it needs a cob_id beyond "
                                                      "the predefined connection set");
        }
        change.cobId = *cobId | 0x80000000u;
        change.keepCobIdAsIs = true;
    }
    return change;
}

std::vector<std::uint8_t> SdoWriteBytes(const SdoWriteDescription& write, const EdsNames* dcf) {
    std::optional<EdsEntry> entry;
    if (dcf != nullptr) {
        entry = dcf->Find(write.index, write.subindex);
    }
    if (!entry) {
        throw MasterError(Failure::kBadValue, "sdo write of " +
                                                  ObjectName(write.index, write.subindex) +
                                                  ": not in the slave's DCF, so its type is "
                                                  "not known");
    }
    const ValueType type = ValueTypeFromDataType(entry->dataType);
    if (type == ValueType::Auto) {
        throw MasterError(Failure::kBadValue,
                          "sdo write of " + ObjectName(write.index, write.subindex) +
                              ": the DCF's data type " + std::to_string(entry->dataType) +
                              " takes no value text");
    }
    return EncodeValue(type, write.value);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
