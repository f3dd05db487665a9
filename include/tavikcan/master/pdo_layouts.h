// A node's PDOs as the bus decoder of `monitor --all` takes them (PdoLayout), from the
// PDO parameters read from the node (pdo_parameters.h). Plain data in, plain data out; the
// decoder names the values from the node's EDS where it has one.
#pragma once

#include <cstdint>
#include <vector>

#include "bus_frame.h"
#include "pdo_parameters.h"

namespace tavikcan::tool {

// The PDOs of `node` that exist (COB-ID valid, bit 31 clear), in the order given.
std::vector<PdoLayout> PdoLayoutsOf(std::uint8_t node, const std::vector<PdoParameters>& pdos);

}  // namespace tavikcan::tool
