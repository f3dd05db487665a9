/*
 * Compares the values of a DCF with what a node holds, without doing any bus traffic itself. The
 * plan encodes the file's values into bytes and sets aside those that cannot be compared; from it
 * comes a list of reads for the caller to carry out. Each result is then held against its planned
 * entry, which gives either nothing or a difference. Reads are in the order of the plan's entries,
 * so a result is matched to its entry by position. Differences point to entries of the plan, which
 * must therefore outlive them.
 */
#include "tavikcan/master/dcf_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// Nothing when the length does not fit the type, so that SameValue falls back to comparing bytes.
std::optional<double> RealOf(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    if (bytes.size() != eds::FixedSize(dataType)) {
        return std::nullopt;
    }
    return eds::DecodeReal(dataType, bytes);
}

}  // namespace

DcfComparePlan PlanDcfCompare(const eds::EdsFile& file, const eds::EdsFile* descriptions,
                              std::uint8_t node, bool defaults) {
    DcfComparePlan plan;
    for (const auto& [index, object] : file.objects) {
        for (const auto& [subindex, own] : object.subs) {
            // One column of the file is used throughout: an entry without a ParameterValue is left
            // out, even if it has a DefaultValue.
            const std::optional<eds::ValueText>& value =
                defaults ? own.default_value : own.parameter_value;
            if (!value) {
                continue;
            }
            const eds::SubObject* described =
                descriptions != nullptr ? descriptions->Find(index, subindex) : nullptr;
            // The description, where it has the entry, decides on type, access and name; the value
            // still comes from the file. A value may thus be encoded with another type than the
            // file itself states.
            const eds::SubObject& entry = described != nullptr ? *described : own;
            const std::string name =
                described != nullptr ? descriptions->DisplayName(entry) : file.DisplayName(entry);
            // Checked before type and value, so a malformed value of a write-only entry is skipped
            // and not reported as bad.
            if (entry.access == eds::AccessType::kWriteOnly) {
                plan.skipped.push_back({index, subindex, name, "write-only"});
                continue;
            }
            const char* type = eds::DataTypeName(entry.data_type);
            if (!eds::IsKnownType(entry.data_type)) {
                char code[16];
                std::snprintf(code, sizeof code, "%04X", entry.data_type);
                plan.skipped.push_back(
                    {index, subindex, name,
                     std::string("DataType 0x") + code + " is no basic data type"});
                continue;
            }
            auto bytes = eds::EncodeValue(entry.data_type, value->text, node);
            // Collected instead of thrown, so the other entries can still be compared.
            if (!bytes) {
                plan.bad.push_back({index, subindex, name,
                                    "value '" + value->text + "' (line " +
                                        std::to_string(value->line) + ") is no " + type});
                continue;
            }
            plan.entries.push_back({index, subindex, name, entry.data_type, std::move(*bytes)});
        }
    }
    return plan;
}

std::vector<EntryToRead> DcfCompareReads(const DcfComparePlan& plan, std::int32_t minimumLimit) {
    std::vector<EntryToRead> reads;
    reads.reserve(plan.entries.size());
    for (const DcfExpected& entry : plan.entries) {
        // One byte more than the file's value: a longer one on the node reads whole up to
        // the minimum, and beyond it still shows as a difference (an overrun).
        const auto own =
            static_cast<std::int32_t>(std::min<std::size_t>(entry.bytes.size() + 1, 0x7FFFFFFF));
        // A 4-byte value asks for 5 bytes, or for `minimumLimit` if that is larger. The cap at
        // 0x7FFFFFFF keeps the conversion to a signed limit from turning negative.
        reads.push_back({entry.index, entry.subindex, std::max(own, minimumLimit)});
    }
    return reads;
}

bool SameValue(std::uint16_t dataType, std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b) {
    if (eds::IsReal(dataType)) {
        const auto x = RealOf(dataType, a);
        const auto y = RealOf(dataType, b);
        if (x && y) {
            // Reals are compared as numbers: 0.0 equals -0.0 though their bytes differ. NaN is
            // unequal to itself, so two NaNs need their own test to count as the same, whatever
            // their bit patterns.
            return *x == *y || (std::isnan(*x) && std::isnan(*y));
        }
    }
    // With both ends given, ranges of different length are unequal and neither is read past its
    // end. A real whose length does not fit its type is compared here as well.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// An empty result means that the values agree. A read that did not succeed is a difference too,
// with its reason in place of the node's bytes.
std::optional<DcfDifference> CompareEntry(const DcfExpected& entry, const EntryRead& read) {
    DcfDifference difference;
    difference.entry = &entry;
    switch (read.outcome) {
        case EntryRead::Outcome::kRead:
            if (SameValue(entry.dataType, entry.bytes, read.bytes)) {
                return std::nullopt;
            }
            difference.kind = DcfDifference::Kind::kDiffers;
            difference.node = read.bytes;
            return difference;
        case EntryRead::Outcome::kNotTried:
            difference.kind = DcfDifference::Kind::kNotTried;
            difference.reason = "not tried: the node had stopped answering";
            return difference;
        case EntryRead::Outcome::kAborted:
        case EntryRead::Outcome::kFailed:
            // An entry the node does not have is kept apart from one that is there but could not
            // be read.
            difference.kind =
                read.Lacking() ? DcfDifference::Kind::kLacking : DcfDifference::Kind::kUnreadable;
            difference.reason = read.failure;
            return difference;
    }
    // Reached only for an outcome that none of the cases names.
    return difference;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
