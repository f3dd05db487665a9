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

/// The LSS address of a node: the four entries of its identity object 0x1018.
struct LssIdentity {
    std::uint32_t vendorId = 0;        ///< 0x1018:01
    std::uint32_t productCode = 0;     ///< 0x1018:02
    std::uint32_t revisionNumber = 0;  ///< 0x1018:03
    std::uint32_t serialNumber = 0;    ///< 0x1018:04

    /// The part `field`.
    std::uint32_t& operator[](LssField field);
    /// \overload
    std::uint32_t operator[](LssField field) const;
    /// Same four parts.
    bool operator==(const LssIdentity&) const = default;
    /// Ordered as fastscan finds nodes: vendor, product, revision, serial.
    auto operator<=>(const LssIdentity&) const = default;

    /// "vendor 0x00000123, product 0x00004567, revision 0x00010002, serial 0x00000001".
    std::string Text() const;
};

/// The nodes identify remote slave and slowscan look for: one vendor and one product,
/// and revision and serial numbers within inclusive bounds.
struct LssIdentityRange {
    std::uint32_t vendorId = 0;               ///< the vendor every node in range has
    std::uint32_t productCode = 0;            ///< the product every node in range has
    std::uint32_t revisionLow = 0;            ///< lowest revision number in range
    std::uint32_t revisionHigh = 0xFFFFFFFF;  ///< highest revision number in range
    std::uint32_t serialLow = 0;              ///< lowest serial number in range
    std::uint32_t serialHigh = 0xFFFFFFFF;    ///< highest serial number in range

    /// False when a low bound lies above its high bound.
    bool Valid() const { return revisionLow <= revisionHigh && serialLow <= serialHigh; }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
