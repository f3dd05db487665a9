/// \file
/// The LSS address of a node (its identity object 0x1018:01-04) and the ranges of
/// addresses the LSS services search. Plain data.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The four parts of an LSS address, numbered as fastscan's LSSSub numbers them.
enum class LssField : std::uint8_t {
    kVendorId = 0,
    kProductCode = 1,
    kRevisionNumber = 2,
    kSerialNumber = 3,
};

/// "vendor id", "product code", "revision number", "serial number".
const char* LssFieldName(LssField field);

struct LssIdentity {
    std::uint32_t vendorId = 0;
    std::uint32_t productCode = 0;
    std::uint32_t revisionNumber = 0;
    std::uint32_t serialNumber = 0;

    std::uint32_t& operator[](LssField field);
    std::uint32_t operator[](LssField field) const;
    bool operator==(const LssIdentity&) const = default;
    /// Ordered as fastscan finds nodes: vendor, product, revision, serial.
    auto operator<=>(const LssIdentity&) const = default;

    /// "vendor 0x00000123, product 0x00004567, revision 0x00010002, serial 0x00000001".
    std::string Text() const;
};

/// The nodes identify remote slave and slowscan look for: one vendor and one product,
/// and revision and serial numbers within inclusive bounds.
struct LssIdentityRange {
    std::uint32_t vendorId = 0;
    std::uint32_t productCode = 0;
    std::uint32_t revisionLow = 0;
    std::uint32_t revisionHigh = 0xFFFFFFFF;
    std::uint32_t serialLow = 0;
    std::uint32_t serialHigh = 0xFFFFFFFF;

    /// False when a low bound lies above its high bound.
    bool Valid() const { return revisionLow <= revisionHigh && serialLow <= serialHigh; }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
