#include "eds_names.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "errors.h"

namespace tavikcan::tool {

namespace {
std::string Trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ParseHex(const std::string& text, std::uint32_t max, std::uint32_t& value) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8)
        return false;
    value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 16 + static_cast<std::uint32_t>(
                                 std::isdigit(static_cast<unsigned char>(c))
                                     ? c - '0'
                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value <= max;
}

// "1018" -> object 0x1018; "1018sub2" -> 0x1018:02.
// `hasSub` tells whether the section names a sub-object (then `sub` is its number).
bool ParseSection(const std::string& section, std::uint16_t& index, bool& hasSub,
                  std::uint8_t& sub) {
    std::string lower = Lower(section);
    auto pos = lower.find("sub");
    std::uint32_t value = 0;
    if (!ParseHex(lower.substr(0, pos), 0xFFFF, value) || (pos != std::string::npos && pos != 4) ||
        (pos == std::string::npos && lower.size() != 4)) {
        return false;
    }
    index = static_cast<std::uint16_t>(value);
    hasSub = false;
    sub = 0;
    if (pos != std::string::npos) {
        std::uint32_t subValue = 0;
        if (!ParseHex(lower.substr(pos + 3), 0xFF, subValue))
            return false;
        hasSub = true;
        sub = static_cast<std::uint8_t>(subValue);
    }
    return true;
}
}  // namespace

EdsNames EdsNames::Load(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw ToolError(kExitUsage, "cannot read the EDS file '" + path + "'");
    }
    EdsNames names;
    std::uint16_t index = 0;
    bool hasSub = false;
    std::uint8_t sub = 0;
    bool inObject = false;
    std::map<std::uint32_t, EdsEntry>
        objects;  // top-level sections, as sub 0 if they are variables
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            inObject = close != std::string::npos &&
                       ParseSection(Trim(line.substr(1, close - 1)), index, hasSub, sub);
            if (inObject) {
                std::uint32_t key = (std::uint32_t{index} << 8) | sub;
                auto& target = hasSub ? names.entries_[key] : objects[key];
                target.index = index;
                target.subindex = sub;
            }
            continue;
        }
        if (!inObject)
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        std::uint32_t entryKey = (std::uint32_t{index} << 8) | sub;
        EdsEntry& entry = hasSub ? names.entries_[entryKey] : objects[entryKey];
        if (key == "parametername") {
            entry.name = value;
            if (!hasSub)
                names.objectNames_[index] = value;
        } else if (key == "datatype") {
            std::uint32_t type = 0;
            if (ParseHex(value, 0xFFFF, type))
                entry.dataType = static_cast<std::uint16_t>(type);
        }
    }
    // A top-level section with a data type is a variable: it is its own subindex 0.
    for (auto& [key, entry] : objects) {
        if (entry.dataType != 0 && names.entries_.count(key) == 0) {
            names.entries_[key] = entry;
        }
    }
    return names;
}

std::optional<EdsEntry> EdsNames::Find(std::uint16_t index, std::uint8_t subindex) const {
    auto it = entries_.find((std::uint32_t{index} << 8) | subindex);
    if (it == entries_.end())
        return std::nullopt;
    EdsEntry entry = it->second;
    auto object = objectNames_.find(index);
    if (object != objectNames_.end() && object->second != entry.name) {
        entry.name = object->second + "." + entry.name;
    }
    return entry;
}

std::optional<EdsEntry> EdsNames::FindByName(const std::string& name) const {
    std::string wanted = Lower(name);
    for (const auto& [key, raw] : entries_) {
        auto full = Find(raw.index, raw.subindex);
        if (full && (Lower(full->name) == wanted || Lower(raw.name) == wanted)) {
            return full;
        }
    }
    return std::nullopt;
}

}  // namespace tavikcan::tool
