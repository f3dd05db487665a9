/*
 * Reads the PDO configuration of a node over SDO. ReadPdos walks the PDO numbers from 1 and calls
 * ReadPdo for each, which reads the communication object and then the mapping. An abort saying
 * that an object or subindex does not exist becomes an empty value, while other SDO failures
 * propagate to the caller.
 */
#include "tavikcan/master/pdo_parameters.h"

#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

constexpr std::uint32_t kAbortNoObject = 0x06020000;
constexpr std::uint32_t kAbortNoSubindex = 0x06090011;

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

// Keeps the low bits only; an empty value stays empty.
template <typename T>
std::optional<T> Narrow(const std::optional<std::uint64_t>& value) {
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

}  // namespace

// Tells an absent entry from a real failure. A true result also guarantees that error.Result()
// holds a value, which ReadPdo relies on.
bool IsMissingObject(const TavikCanInteropSdoException& error) {
    const auto& result = error.Result();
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
        // Only a missing object means there is no such PDO. If just subindex 1 is missing, cobId
        // stays empty and the other parameters are still read.
        if (error.Result()->AbortCode() == kAbortNoObject) {
            return std::nullopt;
        }
    }
    parameters.highestSubindex = Narrow<std::uint8_t>(ReadOptional(can, node, communication, 0));
    // Subindexes above the highest one the node names are not asked for.
    auto read = [&](std::uint8_t subindex) -> std::optional<std::uint64_t> {
        // With a highest subindex of 2, subindexes 3, 5 and 6 stay empty without a transfer. If
        // subindex 0 could not be read, each one is tried.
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
    // The counter is wider than the 8-bit count, so a count of 255 still ends the loop.
    for (unsigned sub = 1; parameters.mappingCount && sub <= *parameters.mappingCount; ++sub) {
        const auto value =
            ReadOptional(can, node, pdo.MappingIndex(), static_cast<std::uint8_t>(sub));
        // A missing entry is skipped, so `mapping` can be shorter than mappingCount.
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
        auto parameters = ReadPdo(can, node, PdoNumber{kind, number});
        // The first absent PDO ends the list; numbers after a gap are not looked for.
        if (!parameters) {
            break;
        }
        pdos.push_back(std::move(*parameters));
    }
    return pdos;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
