/// \file
/// Changing a PDO the way nodes accept it: (a) invalidate the COB-ID (bit 31), (b) mapping
/// sub 0 to 0, (c) the entries, (d) sub 0 to their number, (e) the communication
/// parameters, (f) the COB-ID with bit 31 clear. A step the node refuses ends it; after
/// a refusal in (b) to (f) the PDO stays invalid, never half-mapped and valid.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_parameters.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What to set. Absent parts stay as the node has them.
struct PdoChange {
    PdoNumber pdo;  ///< which PDO
    /// The mapping entries (c) by subindex, and the count (d); no mapping steps when
    /// nullopt.
    std::optional<std::map<std::uint8_t, std::uint32_t>> mapping;
    std::optional<std::uint8_t> mappingCount;  ///< default: the number of entries
    /// Communication subindexes 2 and up (transmission type, inhibit time, event timer,
    /// SYNC start) with their bytes, written in subindex order (e).
    std::map<std::uint8_t, std::vector<std::uint8_t>> communication;
    /// The COB-ID to end with (f). nullopt: the node's own, made valid; one given takes
    /// the node's bit 30 (remote requests allowed or not) unless `keepCobIdAsIs`. With
    /// `keepCobIdAsIs` bit 31 is not cleared: the COB-ID given is written as it is (a DCF
    /// may leave a PDO unused), or the node's own as it was before step a.
    std::optional<std::uint32_t> cobId;
    bool keepCobIdAsIs = false;  ///< write `cobId` (or the node's own) exactly, bit 31 included
};

/// One SDO write of the procedure.
struct PdoStep {
    char letter = 'a';                ///< a..f, as in the procedure
    std::string what;                 ///< "invalidate", "mapping entry 2", "event timer", ...
    std::uint16_t index = 0;          ///< the object written
    std::uint8_t subindex = 0;        ///< its subindex
    std::vector<std::uint8_t> bytes;  ///< the bytes written, little-endian
    /// Step a and f of a dry run, where the node's COB-ID is not known: `bytes` hold only
    /// the bits the step sets.
    bool ofNodesCobId = false;
    std::uint64_t Value() const;  ///< the bytes as a little-endian number
};

/// The steps for `change`, given the COB-ID the node has now (nullopt in a dry run, where
/// the node's own is not known: the steps show the COB-ID from the change, or 0 with the
/// node's id bits then).
std::vector<PdoStep> PlanPdoChange(const PdoChange& change, std::optional<std::uint32_t> current);

/// What ApplyPdoChange did: the steps done, and where and why it stopped.
struct PdoOutcome {
    std::vector<PdoStep> done;             ///< the steps the node accepted, in order
    std::optional<PdoStep> failed;         ///< the step it refused or did not answer
    std::string failure;                   ///< why, in words ("abort 0x06040041 (...)")
    Failure failureKind = Failure::kNone;  ///< for a failure: its kind
    /// After a failure: whether the PDO was left invalid (a step after a failed) or as it
    /// was (the node refused step a, or the read before it failed); nullopt when that is
    /// not known: step a or f got no answer, and the node may have applied it all the same.
    std::optional<bool> leftInvalid;
    /// After a failure: whether the node answered the failed step with its refusal (an
    /// abort), so that it did not apply it.
    bool refused = false;
    std::optional<std::uint32_t> cobIdBefore;  ///< the COB-ID read before step a
};

/// Runs the procedure: reads the node's COB-ID, then writes the steps in order, and stops
/// at the first that fails (refused or not answered). Other errors (lost connection)
/// raise as they come.
PdoOutcome ApplyPdoChange(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                          std::uint8_t node, const PdoChange& change);

/// What the node holds of a PDO after the procedure, read back: the COB-ID, the mapping's
/// count and its entries 1..count, and the communication parameters the change sets.
struct PdoReadBack {
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint64_t> values;  ///< read
    std::optional<std::uint32_t> cobId;                                      ///< COB-ID read back
    std::optional<std::uint8_t> mappingCount;  ///< mapping count read back
    std::vector<PdoMappingEntry> mapping;      ///< entries 1..mappingCount
    /// Why the read-back stopped short ("no answer"), with its kind; empty when it read
    /// all.
    std::string failure;
    Failure failureKind = Failure::kNone;  ///< of `failure`
};

/// Reads the PDO back, in that order (the COB-ID first: it says whether the PDO is in
/// use); stops at the first read that fails. Other errors raise as they come.
PdoReadBack ReadBackPdo(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                        std::uint8_t node, const PdoChange& change);

/// An object whose last write and what reads back differ.
struct PdoDifference {
    PdoStep written;         ///< the last step that wrote it
    std::uint64_t read = 0;  ///< what it reads back
};

/// The objects the procedure wrote that read back otherwise (the ones read); entries
/// beyond the count read back are not compared, nor is the object of a failed step the
/// node may have applied (it got no answer): it may hold either value.
std::vector<PdoDifference> ReadBackDifferences(const PdoOutcome& outcome,
                                               const PdoReadBack& readBack);

/// "0x1A00:02"
std::string ObjectName(std::uint16_t index, std::uint8_t subindex);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
