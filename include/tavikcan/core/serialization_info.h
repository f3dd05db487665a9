/// \file
/// SerializationInfo: the key/value record an error object writes itself into, so that
/// it can travel (for example across a process boundary, as text) and be restored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// Where a record is going or coming from; carried along, not interpreted.
struct StreamingContext {
    /// Kinds of destination; a bit set.
    enum class States : std::uint32_t {
        CrossProcess = 0x01,
        CrossMachine = 0x02,
        File = 0x04,
        Persistence = 0x08,
        Remoting = 0x10,
        Other = 0x20,
        Clone = 0x40,
        CrossAppDomain = 0x80,
        All = 0xFF,
    };
    /// The destination of the record; All by default.
    States State = States::All;
};

/// An ordered record of named, typed values. Names are unique within a record.
class TAVIKCAN_API SerializationInfo {
  public:
    /// A typed value of an entry.
    using Value = std::variant<std::int32_t, std::uint32_t, std::int64_t, bool, std::string>;
    /// An entry: its name and its value.
    using Entry = std::pair<std::string, Value>;

    /// Add a value; an empty name, or one that is already present, raises
    /// SerializationException.
    void AddValue(std::string name, std::int32_t value);
    /// \overload
    void AddValue(std::string name, std::uint32_t value);
    /// \overload
    void AddValue(std::string name, std::int64_t value);
    /// \overload
    void AddValue(std::string name, bool value);
    /// \overload
    void AddValue(std::string name, std::string value);
    /// \overload
    void AddValue(std::string name, const char* value) {
        AddValue(std::move(name), std::string(value));
    }

    /// Typed reads; a missing name or a value of another type raises SerializationException.
    std::int32_t GetInt32(std::string_view name) const;
    /// \overload
    std::uint32_t GetUInt32(std::string_view name) const;
    /// \overload
    std::int64_t GetInt64(std::string_view name) const;
    /// \overload
    bool GetBoolean(std::string_view name) const;
    /// \overload
    const std::string& GetString(std::string_view name) const;

    /// Whether an entry named `name` is present.
    bool Contains(std::string_view name) const noexcept;
    /// The number of entries.
    std::size_t MemberCount() const noexcept { return entries_.size(); }
    /// The entries, in the order they were added.
    const std::vector<Entry>& Entries() const noexcept { return entries_; }

    /// Text encoding: a header line, then one line per entry, "name<TAB>type<TAB>value",
    /// with backslash escapes for backslash, tab, CR and LF. Types: i32, u32, i64, bool, str.
    std::string ToText() const;
    /// Parses ToText's form. A damaged text raises SerializationException naming the
    /// line and what is wrong with it.
    static SerializationInfo FromText(std::string_view text);

    friend bool operator==(const SerializationInfo&, const SerializationInfo&) = default;

  private:
    const Value& Find(std::string_view name) const;
    void Add(std::string name, Value value);

    std::vector<Entry> entries_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
