/*
 * Turns PDO parameters read from a node into layouts of its active PDOs, skipping those without a
 * COB-ID or with the invalid flag set.
 */
#include "tavikcan/master/pdo_layouts.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

std::vector<PdoLayout> PdoLayoutsOf(std::uint8_t node, const std::vector<PdoParameters>& pdos) {
    std::vector<PdoLayout> layouts;
    for (const PdoParameters& pdo : pdos) {
        if (!pdo.cobId || (*pdo.cobId & kCobIdInvalid) != 0)
            continue;
        PdoLayout layout;
        layout.extended = (*pdo.cobId & kCobIdExtended) != 0;
        // Strips the flag bits and keeps the CAN identifier, 29 bits when extended, else 11: a
        // standard COB-ID of 0x40000181 gives 0x181.
        layout.cobId = *pdo.cobId & (layout.extended ? 0x1FFFFFFFu : 0x7FFu);
        layout.node = node;
        layout.transmit = pdo.pdo.kind == PdoKind::kTransmit;
        layout.number = pdo.pdo.number;
        for (const PdoMappingEntry& entry : pdo.mapping) {
            PdoValueLayout value;
            value.index = entry.index;
            value.subindex = entry.subindex;
            value.bits = entry.bits;
            layout.values.push_back(std::move(value));
        }
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
