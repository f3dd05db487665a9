/*
 * Classifies a section by the shape of its name alone, without looking at its keys or at other
 * sections. Fixed names are tested first, then the run of leading hex digits decides between an
 * object, a part of an object and any other section.
 */
#include "section_names.h"

#include <optional>
#include <string>

#include "text.h"

namespace tavikcan::eds {

namespace {

// Knows lower-case letters only, so the text must be lower-cased first, as ClassifySection does.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The digit limit also bounds the value: 4 digits fit 16 bits and 2 fit 8, so the callers' casts
// lose nothing.
std::optional<unsigned> HexValue(std::string_view digits, std::size_t max_digits) {
    if (digits.empty() || digits.size() > max_digits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        if (!IsHexDigit(c)) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

}  // namespace

SectionName ClassifySection(std::string_view written) {
    const std::string lower = Lower(written);
    SectionName name;
    if (lower == "deviceinfo" || lower == "devicecomissioning" || lower == "devicecommissioning" ||
        lower == "mandatoryobjects" || lower == "optionalobjects" ||
        lower == "manufacturerobjects") {
        name.kind = SectionName::kModel;
        return name;
    }
    std::size_t digits = 0;
    while (digits < lower.size() && IsHexDigit(lower[digits])) {
        ++digits;
    }
    if (digits == lower.size()) {
        if (digits == 4) {
            name.kind = SectionName::kObject;
            name.index = static_cast<std::uint16_t>(*HexValue(lower, 4));
        } else if (digits > 0 && lower[0] >= '0' && lower[0] <= '9') {
            // The first character must be a decimal digit, so a word made of hex letters, such as
            // "added", stays kOther.
            name.kind = SectionName::kMalformed;  // "100", "10001": no index of 4 digits
        }
        return name;
    }
    if (digits < 4) {
        return name;  // "DeviceInfo", "Comments", ...
    }
    name.index = static_cast<std::uint16_t>(*HexValue(std::string_view(lower).substr(0, 4), 4));
    const std::string_view rest = std::string_view(lower).substr(4);
    if (rest.starts_with("sub")) {
        // "1018sub" and "1018sub123" fail here and fall through to kMalformed.
        if (auto sub = HexValue(rest.substr(3), 2)) {
            name.kind = SectionName::kSub;
            name.subindex = static_cast<std::uint8_t>(*sub);
            return name;
        }
    } else if (rest == "value") {
        name.kind = SectionName::kCompactValues;
        return name;
    } else if (rest == "name") {
        name.kind = SectionName::kCompactNames;
        return name;
    } else if (rest == "denotation") {
        name.kind = SectionName::kDenotation;
        return name;
    }
    name.kind = SectionName::kMalformed;
    return name;
}

}  // namespace tavikcan::eds
