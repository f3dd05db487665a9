// The text of `tavikcan pdo show` (a node's PDOs as tables on stdout), shared with the
// demo, and the pieces of it the JSON output and `pdo map` use too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "master_names.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/pdo_parameters.h"

namespace tavikcan::tool {

// "0x185", or eight digits for a 29-bit identifier.
std::string IdentifierText(std::uint32_t cobId);
// An inhibit time in 100 us steps as "1.5 ms".
std::string InhibitTimeText(std::uint16_t hundredsOfMicroseconds);
// The object's name from the EDS, empty without one or when it has none.
std::string EntryName(const std::optional<EdsNames>& eds, std::uint16_t index,
                      std::uint8_t subindex);

// One PDO as a table.
void PrintPdoText(const PdoParameters& pdo, const std::optional<EdsNames>& eds);
// A count line, then every RPDO and TPDO as a table.
void PrintPdoReport(std::uint8_t node, const std::vector<PdoParameters>& rpdos,
                    const std::vector<PdoParameters>& tpdos, const std::optional<EdsNames>& eds);

}  // namespace tavikcan::tool
