// Fastscan and slowscan: finding slaves whose identity the master does not know.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "lss/lss_commands.h"
#include "tavikcan/master/lss_master.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace lss;

std::optional<LssIdentity> LssMaster::ScanOnce(const FastscanOptions& options, bool& lost) {
    lost = false;
    auto fastscan = [this](std::uint32_t id, std::uint8_t bitChecked, std::uint8_t sub,
                           std::uint8_t next, bool opening = false) {
        LinkFrame request = Request(kFastscan, id);
        request.data[5] = bitChecked;
        request.data[6] = sub;
        request.data[7] = next;
        return Step(request, opening);
    };
    // Every unconfigured slave in waiting state answers the reset and starts at the
    // vendor id. Its silence ends the whole service, so it gets the answer time-out.
    if (!fastscan(0, kFastscanReset, 0, 0, true)) {
        return std::nullopt;
    }
    LssIdentity identity;
    for (std::uint8_t sub = 0; sub < 4; ++sub) {
        const std::uint32_t mask = options.knownMask[sub];
        std::uint32_t value = options.knownValue[sub] & mask;
        // Each unknown bit from the top is asked as 0: an answer says some slave still in
        // the scan has it 0, silence that every one has it 1. LSSNext stays at this field
        // until the field is confirmed.
        for (int bit = 31; bit >= 0; --bit) {
            if ((mask >> bit) & 1u) {
                continue;
            }
            if (!fastscan(value, static_cast<std::uint8_t>(bit), sub, sub)) {
                value |= 1u << bit;
            }
        }
        // The whole field with BitChecked 0 moves the matching slaves on to the next
        // field; after the serial number (next back to 0) the one left enters
        // configuration state.
        const auto next = static_cast<std::uint8_t>((sub + 1) % 4);
        if (!fastscan(value, 0, sub, next)) {
            lost = true;
            return std::nullopt;
        }
        identity[static_cast<LssField>(sub)] = value;
    }
    return identity;
}

std::optional<LssIdentity> LssMaster::Fastscan(const FastscanOptions& options) {
    const int attempts = std::max(options.attempts, 1);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool lost = false;
        auto identity = ScanOnce(options, lost);
        if (!lost) {
            return identity;
        }
    }
    throw LssError(LssError::Kind::kScanFailed,
                   "fastscan lost the node it was narrowing down in each of " +
                       std::to_string(attempts) +
                       " attempts: a slave answers later than the step time-out (" +
                       std::to_string(timeouts_.step.count()) +
                       " ms; try a longer one), or the known bits match no unconfigured node");
}

std::vector<LssIdentity> LssMaster::FastscanAll(const FastscanOptions& options) {
    std::vector<LssIdentity> found;
    try {
        while (auto identity = Fastscan(options)) {
            // A slave that keeps answering fastscan in configuration state would be found
            // again and again: the list ends there.
            if (std::find(found.begin(), found.end(), *identity) != found.end()) {
                break;
            }
            found.push_back(*identity);
        }
    } catch (...) {
        SwitchGlobal(Mode::kWaiting);
        throw;
    }
    SwitchGlobal(Mode::kWaiting);
    return found;
}

std::optional<LssIdentity> LssMaster::FindLowest(const LssIdentityRange& range) {
    if (!AnyInRange(range, true)) {
        return std::nullopt;
    }
    // Narrows the revision to the lowest with a slave in range, then the serial number
    // at that revision; each half is asked with identify remote slave.
    LssIdentityRange probe = range;
    std::uint32_t low = range.revisionLow;
    std::uint32_t high = range.revisionHigh;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        probe.revisionLow = low;
        probe.revisionHigh = middle;
        if (AnyInRange(probe)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    probe.revisionLow = probe.revisionHigh = low;
    std::uint32_t serialLow = range.serialLow;
    std::uint32_t serialHigh = range.serialHigh;
    while (serialLow < serialHigh) {
        const std::uint32_t middle = serialLow + (serialHigh - serialLow) / 2;
        probe.serialLow = serialLow;
        probe.serialHigh = middle;
        if (AnyInRange(probe)) {
            serialHigh = middle;
        } else {
            serialLow = middle + 1;
        }
    }
    LssIdentity identity{range.vendorId, range.productCode, low, serialLow};
    // The search ends on one identity whatever the slaves said; a late answer can have
    // led it astray, so the node is asked for once more.
    probe.serialLow = probe.serialHigh = serialLow;
    if (!AnyInRange(probe)) {
        throw LssError(LssError::Kind::kScanFailed,
                       "slowscan lost the node it was narrowing down (" + identity.Text() +
                           " does not answer): a slave answers later than the step time-out (" +
                           std::to_string(timeouts_.step.count()) + " ms; try a longer one)");
    }
    return identity;
}

std::optional<LssIdentity> LssMaster::Slowscan(const LssIdentityRange& range) {
    auto identity = FindLowest(range);
    if (identity) {
        SwitchSelective(*identity);
    }
    return identity;
}

std::vector<LssIdentity> LssMaster::SlowscanAll(const LssIdentityRange& range) {
    if (!range.Valid()) {
        throw std::invalid_argument(
            "an identity range's low bounds must not lie above its high bounds");
    }
    std::vector<LssIdentity> found;
    LssIdentityRange rest = range;
    while (auto lowest = FindLowest(rest)) {
        found.push_back(*lowest);
        // The others at the same revision, by serial number...
        LssIdentityRange same = rest;
        same.revisionLow = same.revisionHigh = lowest->revisionNumber;
        std::uint32_t after = lowest->serialNumber;
        while (after < same.serialHigh) {
            same.serialLow = after + 1;
            auto next = FindLowest(same);
            if (!next) {
                break;
            }
            found.push_back(*next);
            after = next->serialNumber;
        }
        // ...then the higher revisions.
        if (lowest->revisionNumber == rest.revisionHigh) {
            break;
        }
        rest.revisionLow = lowest->revisionNumber + 1;
    }
    return found;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
