// Names and data types of object-dictionary entries from an EDS (or DCF) file, so that
// `sdo` can show names and take them instead of numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavikcan::tool {

struct EdsEntry {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::string name;            // ParameterName
    std::uint16_t dataType = 0;  // CANopen data type code, 0 if not given
};

class EdsNames {
  public:
    // Reads `path`; ToolError (usage) when the file cannot be read. Sections that are not
    // objects, and lines it does not understand, are skipped.
    static EdsNames Load(const std::string& path);

    std::optional<EdsEntry> Find(std::uint16_t index, std::uint8_t subindex) const;
    // Case-insensitive match of the parameter name, or "Object.Sub" for a subentry.
    std::optional<EdsEntry> FindByName(const std::string& name) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::uint32_t, EdsEntry> entries_;  // key index << 8 | subindex
    std::map<std::uint16_t, std::string> objectNames_;
};

}  // namespace tavikcan::tool
