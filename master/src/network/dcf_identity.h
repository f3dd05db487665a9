// The identity a slave's DCF gives it, which the boot checks unless the network file
// overrides it: 0x1000 (device type) and 0x1018:01..04 (vendor, product, revision,
// serial), each the DCF's ParameterValue, else its DefaultValue, with $NODEID resolved.
#pragma once

#include <cstdint>
#include <optional>

#include "network/yaml_fields.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/network_description.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

// A value the DCF lacks, or 0, is not checked (nullopt). A value that is no UNSIGNED32 is
// refused at `dcfField` (the slave's `dcf` key), naming the DCF's line.
ExpectedIdentity IdentityFromDcf(const eds::EdsFile& dcf, std::uint8_t nodeId,
                                 const Field& dcfField);
// An identity number the file gives (`vendor_id: 0xA5C`); 0: not checked (nullopt).
std::optional<std::uint32_t> IdentityValue(const Field& field);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
