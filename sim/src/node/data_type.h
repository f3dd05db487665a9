#pragma once

// CANopen basic data types and their little-endian encoding, shared by the dictionary,
// the SDO server and the PDOs. The types and the encoding are the EDS reader's
// (tavikcan/eds/data_type.h); the ordering of encoded values is the dictionary's own.

#include <cstdint>
#include <optional>
#include <span>

#include "tavikcan/eds/data_type.h"

namespace tavikcan::sim {

namespace data_type = ::tavikcan::eds::data_type;

using eds::DecodeReal;
using eds::DecodeSigned;
using eds::DecodeUnsigned;
using eds::EncodeReal;
using eds::EncodeUnsigned;
using eds::FitsSigned;
using eds::FitsUnsigned;
using eds::FixedSize;
using eds::IsInteger;
using eds::IsKnownType;
using eds::IsNumeric;
using eds::IsReal;
using eds::IsSignedInteger;
using eds::IsUnsignedInteger;
using eds::IsVariableSize;

// Orders two encoded values of a numeric type: <0, 0, >0. nullopt for other types.
std::optional<int> CompareEncoded(std::uint16_t type, std::span<const std::uint8_t> a,
                                  std::span<const std::uint8_t> b);

}  // namespace tavikcan::sim
