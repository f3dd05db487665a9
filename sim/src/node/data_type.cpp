/*
 * Orders two encoded numbers by decoding both as their type first, because little-endian bytes do
 * not sort by value.
 */
#include "node/data_type.h"

namespace tavikcan::sim {

std::optional<int> CompareEncoded(std::uint16_t type, std::span<const std::uint8_t> a,
                                  std::span<const std::uint8_t> b) {
    auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    // The bytes FF FF are -1 here but 65535 as unsigned.
    if (IsSignedInteger(type)) {
        return order(DecodeSigned(a), DecodeSigned(b));
    }
    if (IsUnsignedInteger(type)) {
        return order(DecodeUnsigned(a), DecodeUnsigned(b));
    }
    if (IsReal(type)) {
        return order(DecodeReal(type, a), DecodeReal(type, b));
    }
    return std::nullopt;
}

}  // namespace tavikcan::sim
