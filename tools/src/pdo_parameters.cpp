/*
 * Reads a node's PDO settings over SDO and converts between PDO names, object indexes and mapping
 * values. ReadPdos calls ReadPdo for rising numbers; ReadPdo takes its indexes from PdoNumber and
 * splits each mapping value with PdoMappingEntry::Decode. IsMissingObject separates an entry the
 * node lacks, which becomes nullopt, from other SDO failures, which are passed on.
 */
#include "pdo_parameters.h"

#include <cctype>

#include "arguments.h"
#include "sdo_access.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

constexpr std::uint32_t kAbortNoObject = 0x06020000;
constexpr std::uint32_t kAbortNoSubindex = 0x06090011;
constexpr std::uint16_t kMaxPdoNumber = 512;

// The entry as an unsigned number; nullopt when the node does not have it.
std::optional<std::uint64_t> ReadOptional(TavikCanInterface& can, std::uint8_t node,
                                          std::uint16_t index, std::uint8_t subindex) {
    try {
        return eds::DecodeUnsigned(ReadObject(can, node, index, subindex, 8));
    } catch (const TavikCanInteropSdoException& error) {
        if (IsMissingObject(error)) {
            return std::nullopt;
        }
        throw;
    }
}

// Keeps only the low bits when the value is larger than T holds, and passes nullopt through.
template <typename T>
std::optional<T> Narrow(const std::optional<std::uint64_t>& value) {
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

}  // namespace

// number must be at least 1, as PDO 1 sits at the base index: TPDO3 gives 0x1800 + 3 - 1 = 0x1802.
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
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    PdoNumber pdo;
    if (lower.rfind("tpdo", 0) == 0) {
        pdo.kind = PdoKind::kTransmit;
    } else if (lower.rfind("rpdo", 0) == 0) {
        pdo.kind = PdoKind::kReceive;
    } else {
        throw UsageError("'" + text + "' is no PDO: write tpdoN or rpdoN (tpdo1, rpdo2)");
    }
    const std::string digits = lower.substr(4);
    // std::stoi runs only after the text is known to be one to three digits, so it cannot throw. 0
    // and 513 to 999 are then refused by the range tests.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 3 || std::stoi(digits) < 1 || std::stoi(digits) > kMaxPdoNumber) {
        throw UsageError("'" + text + "': the PDO number must be 1.." +
                         std::to_string(kMaxPdoNumber));
    }
    pdo.number = static_cast<std::uint16_t>(std::stoi(digits));
    return pdo;
}

std::optional<PdoNumber> PdoOfIndex(std::uint16_t index) {
    if (index < 0x1400 || index > 0x1BFF) {
        return std::nullopt;
    }
    const unsigned offset = index - 0x1400u;  // 0x000-0x1FF RPDO comm, 0x200-0x3FF mapping, ...
    PdoNumber pdo;
    // Each direction spans 0x400 indexes and each block in it 0x200, so the low nine bits give the
    // number for both kinds of object. 0x1A02 has offset 0x602, which makes it a TPDO; 0x602 &
    // 0x1FF = 2, so its number is 3.
    pdo.kind = offset < 0x400 ? PdoKind::kReceive : PdoKind::kTransmit;
    pdo.number = static_cast<std::uint16_t>((offset & 0x1FF) + 1);
    return pdo;
}

// The casts cut off the higher fields: 0x60410010 gives index 0x6041, subindex 0 and 16 bits.
PdoMappingEntry PdoMappingEntry::Decode(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

std::uint32_t PdoMappingEntry::Encode() const {
    return std::uint32_t{index} << 16 | std::uint32_t{subindex} << 8 | bits;
}

std::string TransmissionTypeMeaning(std::uint8_t type, PdoKind kind) {
    const bool receive = kind == PdoKind::kReceive;
    if (type == 0) {
        return receive ? "synchronous: takes effect at the next SYNC"
                       : "acyclic synchronous: at a SYNC after the data changed";
    }
    // For a TPDO, 1 to 240 is a number of SYNCs, so 4 reads "every 4 SYNCs"; for an RPDO the
    // number makes no difference to the text.
    if (type <= 240) {
        if (receive) {
            return "synchronous: takes effect at the next SYNC";
        }
        return type == 1 ? "cyclic synchronous: every SYNC"
                         : "cyclic synchronous: every " + std::to_string(type) + " SYNCs";
    }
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

bool IsMissingObject(const TavikCanInteropSdoException& error) {
    const auto& result = error.Result();
    // A failure without a result, or one that is no abort, does not prove that the entry is
    // missing.
    if (!result || result->ResultCode() != TAVIKCAN_RESULT_SDO_ABORTED) {
        return false;
    }
    return result->AbortCode() == kAbortNoObject || result->AbortCode() == kAbortNoSubindex;
}

std::optional<PdoParameters> ReadPdo(TavikCanInterface& can, std::uint8_t node, PdoNumber pdo) {
    const std::uint16_t communication = pdo.CommunicationIndex();
    PdoParameters parameters;
    parameters.pdo = pdo;
    // The COB-ID first: a node without the object answers "object does not exist" at
    // once, which ends the list of its PDOs after one read.
    try {
        parameters.cobId = static_cast<std::uint32_t>(
            eds::DecodeUnsigned(ReadObject(can, node, communication, 1, 8)));
    } catch (const TavikCanInteropSdoException& error) {
        if (!IsMissingObject(error)) {
            throw;
        }
        // When only subindex 1 is missing, the object itself exists: cobId stays nullopt and the
        // reading goes on.
        if (error.Result()->AbortCode() == kAbortNoObject) {
            return std::nullopt;
        }
    }
    parameters.highestSubindex = Narrow<std::uint8_t>(ReadOptional(can, node, communication, 0));
    // Subindexes above the highest one the node names are not asked for.
    auto read = [&](std::uint8_t subindex) -> std::optional<std::uint64_t> {
        // Without a highest subindex there is no limit, and the node is asked for each one. With 5
        // as the highest, subindex 6 stays nullopt unasked.
        if (parameters.highestSubindex && subindex > *parameters.highestSubindex) {
            return std::nullopt;
        }
        return ReadOptional(can, node, communication, subindex);
    };
    parameters.transmissionType = Narrow<std::uint8_t>(read(2));
    parameters.inhibitTime = Narrow<std::uint16_t>(read(3));
    parameters.eventTimer = Narrow<std::uint16_t>(read(5));
    parameters.syncStart = Narrow<std::uint8_t>(read(6));
    parameters.mappingCount = Narrow<std::uint8_t>(ReadOptional(can, node, pdo.MappingIndex(), 0));
    // sub is wider than the count: an 8-bit counter would wrap at a count of 255 and never end. An
    // entry the node lacks is skipped, so mapping can be shorter than mappingCount, and a position
    // in it need not match the subindex.
    for (unsigned sub = 1; parameters.mappingCount && sub <= *parameters.mappingCount; ++sub) {
        const auto value =
            ReadOptional(can, node, pdo.MappingIndex(), static_cast<std::uint8_t>(sub));
        if (value) {
            parameters.mapping.push_back(
                PdoMappingEntry::Decode(static_cast<std::uint32_t>(*value)));
        }
    }
    return parameters;
}

std::vector<PdoParameters> ReadPdos(TavikCanInterface& can, std::uint8_t node, PdoKind kind) {
    std::vector<PdoParameters> pdos;
    for (std::uint16_t number = 1; number <= kMaxPdoNumber; ++number) {
        // An SDO failure other than a missing entry leaves through here, and the PDOs read so far
        // are dropped with it.
        auto parameters = ReadPdo(can, node, PdoNumber{kind, number});
        if (!parameters) {
            break;
        }
        pdos.push_back(std::move(*parameters));
    }
    return pdos;
}

}  // namespace tavikcan::tool
