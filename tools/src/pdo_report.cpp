// The text of `tavikcan pdo show`, shared with the demo.
#include "pdo_report.h"

#include <iostream>
#include <sstream>

#include "master_names.h"
#include "output.h"
#include "tavikcan/master/pdo_procedure.h"

namespace tavikcan::tool {

// Turns PDO parameters that were read beforehand into text on stdout; nothing here asks the node.
// PrintPdoReport goes through the RPDOs, then the TPDOs, and PrintPdoText builds rows for each and
// hands them to PrintTable, once for the parameters and once for the mapping entries. A parameter
// without a value shows as "absent", except the SYNC start value, whose row is left out.
std::string IdentifierText(std::uint32_t cobId) {
    const bool extended = (cobId & kCobIdExtended) != 0;
    // The flag bits above the identifier are masked off: 0x40000185 shows as 0x185.
    return "0x" + Hex(cobId & (extended ? 0x1FFFFFFFu : 0x7FFu), extended ? 8 : 3);
}

std::string InhibitTimeText(std::uint16_t hundredsOfMicroseconds) {
    std::ostringstream text;
    // Whole-number arithmetic keeps the one decimal exact: 15 steps give 15 / 10 = 1 and 15 % 10 =
    // 5, so "1.5 ms".
    text << hundredsOfMicroseconds / 10 << "." << hundredsOfMicroseconds % 10 << " ms";
    return text.str();
}

std::string EntryName(const std::optional<EdsNames>& eds, std::uint16_t index,
                      std::uint8_t subindex) {
    if (!eds) {
        return {};
    }
    const auto entry = eds->Find(index, subindex);
    return entry ? entry->name : std::string{};
}

void PrintPdoText(const PdoParameters& p, const std::optional<EdsNames>& eds) {
    const bool transmit = p.pdo.kind == PdoKind::kTransmit;
    std::cout << p.pdo.Name() << "  (0x" << Hex(p.pdo.CommunicationIndex(), 4) << ", mapping 0x"
              << Hex(p.pdo.MappingIndex(), 4) << ")\n";
    std::vector<std::vector<std::string>> rows;
    auto absent = [](const auto& field) { return field ? std::string{} : "absent"; };
    if (p.cobId) {
        std::string flags = (*p.cobId & kCobIdInvalid) != 0 ? "not valid" : "valid";
        // The bit says whether remote frames may request the PDO, which has a meaning only for one
        // the node transmits.
        if (transmit) {
            flags += (*p.cobId & kCobIdNoRtr) != 0 ? ", no RTR" : ", RTR allowed";
        }
        if ((*p.cobId & kCobIdExtended) != 0) {
            flags += ", 29-bit";
        }
        // The raw entry is shown too, since the identifier no longer carries the flags: 0xC0000185
        // of a TPDO reads "0x185 not valid, no RTR (entry 0xC0000185)".
        rows.push_back({"  COB-ID", IdentifierText(*p.cobId) + " " + flags + " (entry 0x" +
                                        Hex(*p.cobId, 8) + ")"});
    } else {
        rows.push_back({"  COB-ID", absent(p.cobId)});
    }
    rows.push_back(
        {"  transmission type", p.transmissionType
                                    ? std::to_string(*p.transmissionType) + ": " +
                                          TransmissionTypeMeaning(*p.transmissionType, p.pdo.kind)
                                    : absent(p.transmissionType)});
    rows.push_back({"  inhibit time",
                    p.inhibitTime ? InhibitTimeText(*p.inhibitTime) : absent(p.inhibitTime)});
    rows.push_back({"  event timer",
                    p.eventTimer ? (*p.eventTimer == 0 ? std::string("0 (off)")
                                                       : std::to_string(*p.eventTimer) + " ms")
                                 : absent(p.eventTimer)});
    if (p.syncStart) {
        rows.push_back({"  SYNC start value", std::to_string(*p.syncStart)});
    }
    if (p.mappingCount) {
        unsigned bits = 0;
        // The object count is printed as stored in `mappingCount`, while the bits are summed over
        // the entries: 16 and 32 bits give 48.
        for (const auto& entry : p.mapping) {
            bits += entry.bits;
        }
        rows.push_back({"  mapping", std::to_string(*p.mappingCount) + " object(s), " +
                                         std::to_string(bits) + " bits"});
    } else {
        rows.push_back({"  mapping", "absent"});
    }
    PrintTable(rows);
    std::vector<std::vector<std::string>> mapping;
    for (std::size_t i = 0; i < p.mapping.size(); ++i) {
        const auto& entry = p.mapping[i];
        // The number is the entry's subindex in the mapping object, which starts at 1 because
        // subindex 0 holds the count.
        mapping.push_back({"    " + std::to_string(i + 1), ObjectName(entry.index, entry.subindex),
                           std::to_string(entry.bits) + " bits"});
        if (eds) {
            // With an EDS each row gets this cell, empty when the object has no name there.
            mapping.back().push_back(Printable(EntryName(eds, entry.index, entry.subindex)));
        }
    }
    if (!mapping.empty()) {
        PrintTable(mapping);
    }
}

void PrintPdoReport(std::uint8_t node, const std::vector<PdoParameters>& rpdos,
                    const std::vector<PdoParameters>& tpdos, const std::optional<EdsNames>& eds) {
    std::cout << "node " << static_cast<int>(node) << ": " << rpdos.size() << " RPDO(s), "
              << tpdos.size() << " TPDO(s)\n";
    for (const auto* list : {&rpdos, &tpdos}) {
        for (const auto& pdo : *list) {
            std::cout << "\n";
            PrintPdoText(pdo, eds);
        }
    }
}

}  // namespace tavikcan::tool
