// The network file's PDO settings and extra writes of a slave as the master library's
// operations take them. Plain functions; MasterError (kBadValue) for what cannot be
// written: a mapped object or a written entry the slave's DCF does not have (its size or
// type is not known), a value that is no value of the entry's type.
#pragma once

#include <cstdint>
#include <vector>

#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/network_description.h"
#include "tavikcan/master/pdo_procedure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// `dcf` is the slave's DCF (null when it has none: only dummy entries can be mapped).
PdoChange PdoChangeOf(const PdoDescription& pdo, std::uint8_t node, const EdsNames* dcf);

std::vector<std::uint8_t> SdoWriteBytes(const SdoWriteDescription& write, const EdsNames* dcf);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
