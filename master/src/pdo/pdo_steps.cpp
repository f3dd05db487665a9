// The pure part of pdo_procedure.h: the steps of the procedure for a change, without a
// transfer (`pdo map`, `dcf apply` and their dry runs plan with it).
#include <algorithm>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/pdo_procedure.h"
#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

std::string CommunicationName(std::uint8_t subindex) {
    switch (subindex) {
        case 2:
            return "transmission type";
        case 3:
            return "inhibit time";
        case 4:
            return "reserved subindex 4";
        case 5:
            return "event timer";
        case 6:
            return "SYNC start value";
        default:
            return "subindex " + std::to_string(subindex);
    }
}

PdoStep Step(char letter, std::string what, std::uint16_t index, std::uint8_t subindex,
             std::vector<std::uint8_t> bytes) {
    PdoStep step;
    step.letter = letter;
    step.what = std::move(what);
    step.index = index;
    step.subindex = subindex;
    step.bytes = std::move(bytes);
    return step;
}

}  // namespace

std::uint64_t PdoStep::Value() const {
    return eds::DecodeUnsigned(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 8)));
}

std::string ObjectName(std::uint16_t index, std::uint8_t subindex) {
    return "0x" + Hex(index, 4) + ":" + Hex(subindex, 2);
}

std::vector<PdoStep> PlanPdoChange(const PdoChange& change, std::optional<std::uint32_t> current) {
    const std::uint16_t communication = change.pdo.CommunicationIndex();
    const std::uint16_t mapping = change.pdo.MappingIndex();
    // Invalidating keeps the identifier the node has: a node may refuse a new one while
    // the PDO is valid.
    const std::uint32_t now = current ? *current : change.cobId.value_or(0);
    std::vector<PdoStep> steps;
    steps.push_back(
        Step('a', "invalidate", communication, 1, eds::EncodeUnsigned(now | kCobIdInvalid, 4)));
    steps.back().ofNodesCobId = !current;
    if (change.mapping) {
        steps.push_back(Step('b', "mapping off", mapping, 0, {0}));
        for (const auto& [subindex, entry] : *change.mapping) {
            steps.push_back(Step('c', "mapping entry " + std::to_string(subindex), mapping,
                                 subindex, eds::EncodeUnsigned(entry, 4)));
        }
        const auto count =
            change.mappingCount.value_or(static_cast<std::uint8_t>(change.mapping->size()));
        steps.push_back(Step('d', "mapping count", mapping, 0, {count}));
    }
    for (const auto& [subindex, bytes] : change.communication) {
        steps.push_back(Step('e', CommunicationName(subindex), communication, subindex, bytes));
    }
    std::uint32_t last = change.cobId.value_or(now);
    if (!change.keepCobIdAsIs) {
        last &= ~kCobIdInvalid;
        if (change.cobId) {
            last |= now & kCobIdNoRtr;  // a new identifier, remote requests as before
        }
    }
    steps.push_back(Step('f', (last & kCobIdInvalid) != 0 ? "COB-ID (left invalid)" : "validate",
                         communication, 1, eds::EncodeUnsigned(last, 4)));
    steps.back().ofNodesCobId = !current && !change.cobId;
    return steps;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
