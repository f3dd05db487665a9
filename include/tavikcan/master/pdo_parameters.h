/// \file
/// A node's PDOs as the tool reads and shows them: which PDO (RPDO/TPDO and its number),
/// its communication parameters (0x1400-0x15FF, 0x1800-0x19FF) and its mapping
/// (0x1600-0x17FF, 0x1A00-0x1BFF), read over SDO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Receive (RPDO: the node consumes it) or transmit (TPDO: the node produces it).
enum class PdoKind { kReceive, kTransmit };

/// PDOs of each kind a node may have.
inline constexpr std::uint16_t kMaxPdoNumber = 512;

/// One PDO of a node: RPDO1..RPDO512 or TPDO1..TPDO512.
struct PdoNumber {
    PdoKind kind = PdoKind::kTransmit;  ///< RPDO or TPDO
    std::uint16_t number = 1;           ///< 1..512

    std::uint16_t CommunicationIndex() const;  ///< 0x1400 + number - 1 (RPDO), 0x1800 + ...
    std::uint16_t MappingIndex() const;        ///< 0x1600 + number - 1 (RPDO), 0x1A00 + ...
    std::string Name() const;                  ///< "TPDO1"
};

/// "tpdo1", "RPDO12"; UsageError otherwise.
PdoNumber ParsePdoName(const std::string& text);
/// The PDO whose communication or mapping object `index` is; nullopt outside 0x1400-0x1BFF.
std::optional<PdoNumber> PdoOfIndex(std::uint16_t index);

/// Bits of the COB-ID entry (sub 1).
inline constexpr std::uint32_t kCobIdInvalid = 0x80000000u;   ///< bit 31: the PDO does not exist
inline constexpr std::uint32_t kCobIdNoRtr = 0x40000000u;     ///< bit 30: no remote request
inline constexpr std::uint32_t kCobIdExtended = 0x20000000u;  ///< bit 29: 29-bit identifier

/// One mapping entry: index << 16 | sub << 8 | bit length.
struct PdoMappingEntry {
    std::uint16_t index = 0;    ///< the mapped object's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::uint8_t bits = 0;      ///< its length in bits

    /// The entry of a mapping subindex's value.
    static PdoMappingEntry Decode(std::uint32_t value);
    /// The value of the mapping subindex.
    std::uint32_t Encode() const;
};

/// What a node has of one PDO. A field is nullopt when the node does not have that
/// subindex.
struct PdoParameters {
    PdoNumber pdo;                                 ///< which PDO
    std::optional<std::uint8_t> highestSubindex;   ///< communication sub 0
    std::optional<std::uint32_t> cobId;            ///< sub 1
    std::optional<std::uint8_t> transmissionType;  ///< sub 2
    std::optional<std::uint16_t> inhibitTime;      ///< sub 3, in 100 us
    std::optional<std::uint16_t> eventTimer;       ///< sub 5, in ms
    std::optional<std::uint8_t> syncStart;         ///< sub 6
    std::optional<std::uint8_t> mappingCount;      ///< mapping sub 0; nullopt: no mapping object
    std::vector<PdoMappingEntry> mapping;          ///< entries 1..mappingCount
};

/// "event-driven", "cyclic, every 4th SYNC", ...: what a transmission type means for a PDO
/// of `kind`.
std::string TransmissionTypeMeaning(std::uint8_t type, PdoKind kind);

/// Reads one PDO; nullopt when the node has no communication object for it (it answers
/// "object does not exist"). A subindex the node does not have stays nullopt; other
/// failures (no answer, other aborts) raise the library's exceptions.
std::optional<PdoParameters> ReadPdo(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, std::uint8_t node,
    PdoNumber pdo);
/// Every PDO of `kind` the node has, from number 1 up to the first it does not have.
std::vector<PdoParameters> ReadPdos(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, std::uint8_t node,
    PdoKind kind);

/// Whether an SDO failure is the node saying that the object or subindex does not exist.
bool IsMissingObject(
    const Tavik::Metrology::Can::TavikCan::Interop::TavikCanInteropSdoException& error);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
