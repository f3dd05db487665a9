#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavikcan::sim {

enum class Access { kReadOnly, kWriteOnly, kReadWrite, kReadWriteRead, kReadWriteWrite, kConst };

inline bool Readable(Access access) {
    return access != Access::kWriteOnly;
}
inline bool Writable(Access access) {
    return access != Access::kReadOnly && access != Access::kConst;
}

// One sub-object (a VAR is the sub-object 0 of its index).
struct ObjectEntry {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::string name;
    std::uint16_t data_type = 0;
    Access access = Access::kReadWrite;
    bool pdo_mappable = false;
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> default_value;
    // Encoded in the entry's type; numeric types only.
    std::optional<std::vector<std::uint8_t>> low_limit;
    std::optional<std::vector<std::uint8_t>> high_limit;
    // Largest value for strings and domains.
    std::size_t capacity = 0;
};

// The object dictionary of one node: entries kept sorted by index and sub-index in one
// vector, found by binary search (nodes look objects up on every frame that concerns
// them; a tree of small nodes cost more than the work itself). Pointers to entries stay
// valid until the next Add. Not thread-safe: its node serialises access.
class ObjectDictionary {
  public:
    // Adds or replaces an entry; value and default_value should hold the same bytes.
    void Add(ObjectEntry entry);

    const ObjectEntry* Find(std::uint16_t index, std::uint8_t subindex) const;
    ObjectEntry* Find(std::uint16_t index, std::uint8_t subindex);
    bool HasIndex(std::uint16_t index) const;
    std::size_t Size() const { return entries_.size(); }

    // 0 when the entry exists, else the abort code for a missing index or subindex.
    std::uint32_t CheckExists(std::uint16_t index, std::uint8_t subindex) const;
    // Checks a value for an entry: its size (fixed types exactly, strings up to the
    // capacity) and, with `check_limits`, its limits. 0 or an abort code.
    std::uint32_t CheckValue(const ObjectEntry& entry, std::span<const std::uint8_t> value,
                             bool check_limits) const;

    // Puts every entry with index in [first, last] back to its default value.
    void ResetToDefaults(std::uint16_t first, std::uint16_t last);

    // Every entry with its key (index << 8 | subindex), in key order.
    using Entry = std::pair<std::uint32_t, ObjectEntry>;
    const std::vector<Entry>& Entries() const { return entries_; }

  private:
    static std::uint32_t Key(std::uint16_t index, std::uint8_t subindex) {
        return (std::uint32_t{index} << 8) | subindex;
    }
    // The first entry whose key is not below `key`.
    std::vector<Entry>::const_iterator LowerBound(std::uint32_t key) const;
    std::vector<Entry> entries_;
};

}  // namespace tavikcan::sim
