/*
 * Keeps a node's objects in one vector ordered by a key of index and subindex, and checks their
 * existence and values. Lookups, inserts and range resets all start from the same binary search,
 * so they depend on that order, which Add preserves. The two checks change nothing and return 0 or
 * an SDO abort code, while ResetToDefaults overwrites values without running them.
 */
#include "node/object_dictionary.h"

#include <algorithm>
#include <utility>

#include "node/abort_codes.h"
#include "node/data_type.h"

namespace tavikcan::sim {

std::vector<ObjectDictionary::Entry>::const_iterator ObjectDictionary::LowerBound(
    std::uint32_t key) const {
    return std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const Entry& entry, std::uint32_t wanted) { return entry.first < wanted; });
}

void ObjectDictionary::Add(ObjectEntry entry) {
    const std::uint32_t key = Key(entry.index, entry.subindex);
    // The search yields a const iterator; its distance from the start turns it into one that can
    // modify the vector.
    auto at = entries_.begin() + (LowerBound(key) - entries_.cbegin());
    if (at != entries_.end() && at->first == key) {
        // Replacing in place keeps the keys unique and moves no other entry.
        at->second = std::move(entry);
    } else {
        entries_.emplace(at, key, std::move(entry));
    }
}

const ObjectEntry* ObjectDictionary::Find(std::uint16_t index, std::uint8_t subindex) const {
    const std::uint32_t key = Key(index, subindex);
    auto found = LowerBound(key);
    // The search returns the next larger key when the wanted one is absent, so the key must be
    // compared as well.
    return found == entries_.end() || found->first != key ? nullptr : &found->second;
}

ObjectEntry* ObjectDictionary::Find(std::uint16_t index, std::uint8_t subindex) {
    return const_cast<ObjectEntry*>(std::as_const(*this).Find(index, subindex));
}

bool ObjectDictionary::HasIndex(std::uint16_t index) const {
    auto first = LowerBound(Key(index, 0));
    // Works without a sub 0: if only 0x1018 sub 1 exists, the search for key 0x101800 stops at
    // 0x101801, whose upper part is still 0x1018.
    return first != entries_.end() && (first->first >> 8) == index;
}

std::uint32_t ObjectDictionary::CheckExists(std::uint16_t index, std::uint8_t subindex) const {
    if (Find(index, subindex) != nullptr) {
        return 0;
    }
    return HasIndex(index) ? abort_code::kNoSubindex : abort_code::kNoObject;
}

std::uint32_t ObjectDictionary::CheckValue(const ObjectEntry& entry,
                                           std::span<const std::uint8_t> value,
                                           bool check_limits) const {
    std::size_t fixed = FixedSize(entry.data_type);
    // Size comes first because the limit checks below read the bytes as a value of the entry's
    // type.
    if (fixed != 0) {
        if (value.size() > fixed) {
            return abort_code::kLengthTooHigh;
        }
        if (value.size() < fixed) {
            return abort_code::kLengthTooLow;
        }
    } else if (value.size() > entry.capacity) {
        return abort_code::kLengthTooHigh;
    } else if (entry.data_type == data_type::kUnicodeString && value.size() % 2 != 0) {
        return abort_code::kLengthMismatch;  // UTF-16: whole code units only
    }
    if (check_limits && IsNumeric(entry.data_type)) {
        if (entry.data_type == data_type::kBoolean && value[0] > 1) {
            return abort_code::kInvalidValue;
        }
        if (entry.high_limit) {
            auto order = CompareEncoded(entry.data_type, value, *entry.high_limit);
            // A value equal to a limit passes. When the comparison gives no result, that limit is
            // not applied.
            if (order && *order > 0) {
                return abort_code::kValueTooHigh;
            }
        }
        if (entry.low_limit) {
            auto order = CompareEncoded(entry.data_type, value, *entry.low_limit);
            if (order && *order < 0) {
                return abort_code::kValueTooLow;
            }
        }
    }
    return 0;
}

void ObjectDictionary::ResetToDefaults(std::uint16_t first, std::uint16_t last) {
    for (auto it = entries_.begin() + (LowerBound(Key(first, 0)) - entries_.cbegin());
         it != entries_.end(); ++it) {
        // `last` is included. Comparing the index here, rather than searching for `last + 1`, also
        // works for 0xFFFF, where the sum would not fit in 16 bits.
        if (it->second.index > last) {
            break;
        }
        it->second.value = it->second.default_value;
    }
}

}  // namespace tavikcan::sim
