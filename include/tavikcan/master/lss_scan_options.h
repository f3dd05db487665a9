/// \file
/// What a fastscan already knows: per field of the LSS address, the bits the caller is
/// sure of, so that the scan asks only for the others. Plain data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tavikcan/master/lss_identity.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// How LssMaster::Fastscan searches: the identity bits already known, and how often it tries.
struct FastscanOptions {
    /// Per field (indexed by LssField): the known bits' values, and which bits are known.
    std::array<std::uint32_t, 4> knownValue{};
    std::array<std::uint32_t, 4>
        knownMask{};  ///< per field: which bits of knownValue are known (1: known)
    /// Whole scans tried before a scan that loses its node is reported (a late answer
    /// from a slow slave, or a slave that dropped out, makes one scan fail; the next
    /// starts again from the reset).
    int attempts = 3;

    /// Marks the whole of `field` as known to be `value`: the scan then only confirms it.
    FastscanOptions& Know(LssField field, std::uint32_t value) {
        knownValue[static_cast<std::size_t>(field)] = value;
        knownMask[static_cast<std::size_t>(field)] = 0xFFFFFFFF;
        return *this;
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
