/// \file
/// A node's PDOs as the bus decoder of `monitor --all` takes them (PdoLayout), from the
/// PDO parameters read from the node (pdo_parameters.h). Plain data in, plain data out; the
/// decoder names the values from the node's EDS where it has one.
#pragma once

#include <cstdint>
#include <vector>

#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/pdo_parameters.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The PDOs of `node` that exist (COB-ID valid, bit 31 clear), in the order given.
std::vector<PdoLayout> PdoLayoutsOf(std::uint8_t node, const std::vector<PdoParameters>& pdos);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
