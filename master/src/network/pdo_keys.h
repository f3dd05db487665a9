// A slave's `rpdo` and `tpdo` of a network file: PDOs by number, each with the parts the
// file sets (the others stay as the DCF has them).
#pragma once

#include <vector>

#include "network/yaml_fields.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/network_description.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

// Appends the PDOs of `field` (a mapping of PDO number to its keys) to `pdos`. With the
// slave's DCF, a PDO whose communication object the DCF lacks is refused, and so is a
// mapped entry it lacks.
void ReadPdos(const Field& field, bool transmit, const eds::EdsFile* dcf,
              std::vector<PdoDescription>& pdos);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
