/// \file
/// What `tavikcan dcf diff` compares: the values a DCF gives its entries against what a node
/// holds, entry by entry, by data type. Plain data in and out: the reads themselves are
/// node_entries.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/dcf_save.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/entry_reads.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// An entry with the value the file gives it, as the node should hold it.
struct DcfExpected {
    std::uint16_t index = 0;          ///< the entry's index
    std::uint8_t subindex = 0;        ///< its subindex
    std::string name;                 ///< "Identity object.Vendor-ID"
    std::uint16_t dataType = 0;       ///< CANopen data type code
    std::vector<std::uint8_t> bytes;  ///< the value, little-endian, as the node should hold it
};

/// What comparing a DCF with a node reads, and what it leaves out.
struct DcfComparePlan {
    std::vector<DcfExpected> entries;  ///< to read and compare, in index order
    /// Not compared, with the reason: write-only entries (nothing to read back), entries of
    /// a type that is no basic type.
    std::vector<DcfEntryNote> skipped;
    /// The file's value is no value of the entry's type ("value '70000' (line 4) is no
    /// UNSIGNED16"): a fault of the file.
    std::vector<DcfEntryNote> bad;
};

/// The entries of `file` with a ParameterValue (with `defaults`, a DefaultValue), $NODEID
/// resolved with `node`. With `descriptions` (an EDS), an entry it describes takes its data
/// type, access and name from there; the others keep the file's.
DcfComparePlan PlanDcfCompare(const eds::EdsFile& file, const eds::EdsFile* descriptions,
                              std::uint8_t node, bool defaults);

/// The reads the plan needs: each entry with room for its own value, and at least
/// `minimumLimit` bytes.
std::vector<EntryToRead> DcfCompareReads(const DcfComparePlan& plan, std::int32_t minimumLimit);

/// One entry where the node and the file do not agree.
struct DcfDifference {
    /// How they disagree.
    enum class Kind {
        kDiffers,     ///< the node holds `node` instead
        kLacking,     ///< the node has no such entry
        kUnreadable,  ///< the node refused the read, or it failed: `reason`
        kNotTried,    ///< the node had stopped answering
    };
    const DcfExpected* entry = nullptr;  ///< the entry, in the plan
    Kind kind = Kind::kDiffers;          ///< differs, lacking, unreadable or not tried
    std::vector<std::uint8_t> node;      ///< kDiffers: what the node holds
    std::string reason;                  ///< kUnreadable: why, in words
};

/// Whether `a` and `b` are the same value of `dataType`: REAL32 and REAL64 as numbers (0
/// and -0 alike, NaN like NaN), every other type byte for byte.
bool SameValue(std::uint16_t dataType, std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b);

/// What differs between the entry and its read; nullopt when the node holds the value.
std::optional<DcfDifference> CompareEntry(const DcfExpected& entry, const EntryRead& read);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
