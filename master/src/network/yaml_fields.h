// The values of a network file as yaml-cpp gives them, read with the file's own rules:
// every key known at its level, each given once, numbers in YAML's decimal or 0x form,
// and every refusal naming the line and the whole key ("motor.tpdo.1.cob_id").
// Internal to the network file reader; a refusal is a FieldRefusal, which the reader
// turns into the MasterError "FILE:LINE: key `KEY`: REASON".
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master::network {

class FieldRefusal : public std::runtime_error {
  public:
    FieldRefusal(std::size_t line, std::string key, const std::string& reason)
        : std::runtime_error(reason), line_(line), key_(std::move(key)) {}
    std::size_t Line() const noexcept { return line_; }       // 1-based; 0: no line applies
    const std::string& Key() const noexcept { return key_; }  // empty: not about one key

  private:
    std::size_t line_;
    std::string key_;
};

// One value of the file, and where it is: the whole key and the line of the key (a null
// value has no place of its own in yaml-cpp, the key always has).
struct Field {
    Field() = default;
    Field(YAML::Node value, std::string key, std::size_t line, YAML::Node name = YAML::Node())
        : value(std::move(value)), key(std::move(key)), line(line), name(std::move(name)) {}

    YAML::Node value;
    std::string key;  // "motor.node_id"; the top level's own keys alone ("master")
    std::size_t line = 0;
    YAML::Node name;  // the key itself, in a mapping (a number there may mean a sub-index)

    // The entry's own key in its mapping ("node_id" of "motor.node_id"; a key may hold
    // dots of its own); empty for an entry of a list.
    std::string_view Leaf() const;
    [[noreturn]] void Refuse(const std::string& reason) const;
    // The key of an entry below this one: "motor" + "node_id", "motor.sdo" + "[2]".
    std::string Child(std::string_view name) const;
};

// The entries of a mapping in file order, with YAML merge keys (`<<: *anchor`, or a list
// of anchors) resolved: a merged key counts where the mapping does not give it itself,
// and an earlier anchor of the list wins over a later one. A key given twice, a key that
// is no plain text, or a value that is no mapping are refused; no value at all (`master:`
// alone) is a mapping without keys.
std::vector<Field> MapEntries(const Field& map);
// The entries of a sequence, keyed "KEY[0]", "KEY[1]", ...; a value that is no sequence is
// refused.
std::vector<Field> ListEntries(const Field& list);

// Refuses an entry whose key is not among `known`, naming the nearest known key when it
// is close (a typo).
void CheckKnown(const Field& entry, const std::vector<std::string_view>& known);

// Scalars. Numbers: decimal ("500") or hexadecimal with 0x ("0x1F4"), never quoted;
// a leading 0 before a digit is refused (YAML 1.1 would read "010" as octal 8).
std::uint64_t Unsigned(const Field& field, std::uint64_t min, std::uint64_t max);
// A time or a count of `unit` ("ms"): as Unsigned, with the refusals saying the unit.
std::uint64_t Time(const Field& field, std::uint64_t max, const char* unit, std::uint64_t min = 0);
double PositiveReal(const Field& field);
// true/false, yes/no, on/off (lower case, capitalised or upper case), never quoted.
bool Boolean(const Field& field);
// Any scalar as written (a number too); nothing else.
std::string Text(const Field& field);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
