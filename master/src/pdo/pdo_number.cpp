// The pure part of pdo_parameters.h: which PDO, its objects, its mapping entries and
// what its transmission types mean; no SDO transfer.
#include <cctype>

#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_parameters.h"
#include "text/user_numbers.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// PDO numbers start at 1, the objects at offset 0: TPDO 2 has its communication object at 0x1801
// and its mapping object 0x200 above, at 0x1A01.
std::uint16_t PdoNumber::CommunicationIndex() const {
    return static_cast<std::uint16_t>((kind == PdoKind::kReceive ? 0x1400 : 0x1800) + number - 1);
}

std::uint16_t PdoNumber::MappingIndex() const {
    return static_cast<std::uint16_t>(CommunicationIndex() + 0x200);
}

std::string PdoNumber::Name() const {
    return (kind == PdoKind::kReceive ? "RPDO" : "TPDO") + std::to_string(number);
}

PdoNumber ParsePdoName(const std::string& text) {
    std::string lower;
    for (char c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    PdoNumber pdo;
    if (lower.rfind("tpdo", 0) == 0) {
        pdo.kind = PdoKind::kTransmit;
    } else if (lower.rfind("rpdo", 0) == 0) {
        pdo.kind = PdoKind::kReceive;
    } else {
        throw MasterError(Failure::kBadValue,
                          "'" + text + "' is no PDO: write tpdoN or rpdoN (tpdo1, rpdo2)");
    }
    const std::string digits = lower.substr(4);
    // The order matters: stoi runs only on one to three digits, so it can neither throw nor
    // overflow. Leading zeros are accepted, "tpdo007" is TPDO 7.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 3 || std::stoi(digits) < 1 || std::stoi(digits) > kMaxPdoNumber) {
        throw MasterError(Failure::kBadValue, "'" + text + "': the PDO number must be 1.." +
                                                  std::to_string(kMaxPdoNumber));
    }
    pdo.number = static_cast<std::uint16_t>(std::stoi(digits));
    return pdo;
}

// Inverse of CommunicationIndex and MappingIndex: both objects of a PDO lead to the same number.
std::optional<PdoNumber> PdoOfIndex(std::uint16_t index) {
    if (index < 0x1400 || index > 0x1BFF) {
        return std::nullopt;
    }
    const unsigned offset = index - 0x1400u;  // 0x000-0x1FF RPDO comm, 0x200-0x3FF mapping, ...
    PdoNumber pdo;
    pdo.kind = offset < 0x400 ? PdoKind::kReceive : PdoKind::kTransmit;
    // The mask drops the bits for direction and for communication or mapping. 0x1A01 has offset
    // 0x601, so it is a transmit PDO, and 0x601 & 0x1FF is 1, so number 2.
    pdo.number = static_cast<std::uint16_t>((offset & 0x1FF) + 1);
    return pdo;
}

// Index in the upper 16 bits, then subindex, then length in bits: 0x60000108 is object 0x6000,
// subindex 1, 8 bits.
PdoMappingEntry PdoMappingEntry::Decode(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// The index is widened before the shift; as a promoted int, 0x8000 and above would shift into the
// sign bit.
std::uint32_t PdoMappingEntry::Encode() const {
    return std::uint32_t{index} << 16 | std::uint32_t{subindex} << 8 | bits;
}

// The ranges are tested in ascending order, so each check relies on the ones before it having
// returned.
std::string TransmissionTypeMeaning(std::uint8_t type, PdoKind kind) {
    const bool receive = kind == PdoKind::kReceive;
    if (type == 0) {
        return receive ? "synchronous: takes effect at the next SYNC"
                       : "acyclic synchronous: at a SYNC after the data changed";
    }
    if (type <= 240) {
        if (receive) {
            return "synchronous: takes effect at the next SYNC";
        }
        return type == 1 ? "cyclic synchronous: every SYNC"
                         : "cyclic synchronous: every " + std::to_string(type) + " SYNCs";
    }
    // Covers 241 to 251.
    if (type <= 251) {
        return "reserved";
    }
    if (type == 252) {
        return receive ? "reserved for TPDOs (RTR after SYNC)"
                       : "on remote request only, sampled at SYNC";
    }
    if (type == 253) {
        return receive ? "reserved for TPDOs (RTR only)" : "on remote request only";
    }
    return type == 254 ? "event-driven (manufacturer-specific)" : "event-driven (device profile)";
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
