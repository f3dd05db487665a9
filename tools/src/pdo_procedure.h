// Changing a PDO the way nodes accept it: (a) invalidate the COB-ID (bit 31), (b) mapping
// sub 0 to 0, (c) the entries, (d) sub 0 to their number, (e) the communication
// parameters, (f) the COB-ID with bit 31 clear. A step the node refuses ends it; after
// a refusal in (b) to (f) the PDO stays invalid, never half-mapped and valid.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdo_parameters.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

// What to set. Absent parts stay as the node has them.
struct PdoChange {
    PdoNumber pdo;
    // The mapping entries (c) by subindex, and the count (d); no mapping steps when
    // nullopt.
    std::optional<std::map<std::uint8_t, std::uint32_t>> mapping;
    std::optional<std::uint8_t> mappingCount;  // default: the number of entries
    // Communication subindexes 2 and up (transmission type, inhibit time, event timer,
    // SYNC start) with their bytes, written in subindex order (e).
    std::map<std::uint8_t, std::vector<std::uint8_t>> communication;
    // The COB-ID to end with (f). nullopt: the node's own, made valid; one given takes
    // the node's bit 30 (remote requests allowed or not) unless `keepCobIdAsIs`. With
    // `keepCobIdAsIs` bit 31 is not cleared: the COB-ID given is written as it is (a DCF
    // may leave a PDO unused), or the node's own as it was before step a.
    std::optional<std::uint32_t> cobId;
    bool keepCobIdAsIs = false;
};

// One SDO write of the procedure.
struct PdoStep {
    char letter = 'a';  // a..f, as in the procedure
    std::string what;   // "invalidate", "mapping entry 2", "event timer", ...
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::vector<std::uint8_t> bytes;
    // Step a and f of a dry run, where the node's COB-ID is not known: `bytes` hold only
    // the bits the step sets.
    bool ofNodesCobId = false;
    std::uint64_t Value() const;  // the bytes as a little-endian number
};

// The steps for `change`, given the COB-ID the node has now (nullopt in a dry run, where
// the node's own is not known: the steps show the COB-ID from the change, or 0 with the
// node's id bits then).
std::vector<PdoStep> PlanPdoChange(const PdoChange& change, std::optional<std::uint32_t> current);

struct PdoOutcome {
    std::vector<PdoStep> done;      // the steps the node accepted, in order
    std::optional<PdoStep> failed;  // the step it refused
    std::string failure;            // why, in words ("abort 0x06040041 (...)")
    int exitCode = 0;               // for a failure: the tool's exit code that fits it
    // After a failure: whether the PDO was left invalid (the failure came after step a).
    bool leftInvalid = false;
};

// Runs the procedure: reads the node's COB-ID, then writes the steps in order, and stops
// at the first the node refuses. Other errors (lost connection) raise as they come.
PdoOutcome ApplyPdoChange(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                          std::uint8_t node, const PdoChange& change);

// "0x1A00:02"
std::string ObjectName(std::uint16_t index, std::uint8_t subindex);

}  // namespace tavikcan::tool
