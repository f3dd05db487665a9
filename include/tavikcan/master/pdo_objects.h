/// \file
/// The objects `tavikcan pdo map` is given to map (OBJ arguments), and what the tool can
/// tell about them before it touches the node: a PDO carries 64 bits at most, and an EDS
/// file may say that an object cannot go into a PDO at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/pdo_parameters.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Largest mapping of one PDO: the 8 bytes of a CAN frame.
inline constexpr unsigned kMostPdoBits = 64;

/// One object of a PDO mapping, as the caller names it and the EDS file tells it.
struct MappedObject {
    std::uint16_t index = 0;    ///< the object's index
    std::uint8_t subindex = 0;  ///< its subindex
    /// 1..64: given as BITS, else from the EDS file's data type; nullopt until the node
    /// tells it (the size of the object's value).
    std::optional<unsigned> bits;
    std::string name;               ///< from the EDS file, empty without one
    std::optional<EdsEntry> entry;  ///< the EDS file's entry, when it has one
};

/// "6000:01", "6000:01:8", "0x6000:0x01" (hexadecimal) or, with `eds`, an entry's name.
/// UsageError for anything else: no INDEX:SUB[:BITS], BITS outside 1..64, a name the EDS
/// file does not have (or shares between entries), a name without an EDS file.
MappedObject ParseMappedObject(const std::string& text, const std::optional<EdsNames>& eds);

/// Why the objects cannot go into a PDO of `kind` in this order, as far as the bit lengths
/// known and the EDS file's entries tell: "0x1008:00 (Device name) cannot be mapped: the
/// EDS file gives it PDOMapping=0", "the objects take 72 bits (...), more than the 64 one
/// PDO carries". Empty when nothing speaks against them (the node still decides). Objects
/// in the data type area (below 0x1000: dummy entries that fill a gap) are left to the
/// node.
std::string MappingRefusal(const std::vector<MappedObject>& objects, PdoKind kind);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
