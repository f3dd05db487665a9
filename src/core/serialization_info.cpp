/*
 * Keeps a list of named, typed values and converts it to and from text. The text is a header line
 * followed by one line for each member: name, type tag and value, separated by tabs. Names and
 * strings are escaped on the way out and unescaped on the way in, so the separators stay
 * unambiguous and ToText followed by FromText gives back the same members in the same order. Text
 * that breaks this form ends in a SerializationException.
 */
#include "tavikcan/core/serialization_info.h"

#include <charconv>
#include <string>

#include "tavikcan/core/exceptions.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

constexpr std::string_view kHeader = "TavikCanSerializationInfo 1";

// The case numbers follow the order of the alternatives in Value, so reordering that variant
// mislabels the text. Each tag must also match a branch in FromText.
const char* TypeName(const SerializationInfo::Value& value) {
    switch (value.index()) {
        case 0:
            return "i32";
        case 1:
            return "u32";
        case 2:
            return "i64";
        case 3:
            return "bool";
        default:
            return "str";
    }
}

// Tab and newline separate fields and lines, so they may not appear raw. The backslash is doubled
// so that a real backslash followed by n is not read back as a newline.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

[[noreturn]] void Damaged(std::size_t line, const std::string& what) {
    throw SerializationException("Damaged serialization text at line " + std::to_string(line) +
                                 ": " + what + ".");
}

std::string Unescape(std::string_view text, std::size_t line) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash, so an escaped backslash is consumed as a
        // pair: backslash, backslash, n gives a backslash and the letter n.
        if (++i == text.size()) {
            Damaged(line, "escape at end of value");
        }
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                Damaged(line, std::string("unknown escape \\") + text[i]);
        }
    }
    return out;
}

template <class T>
T ParseNumber(std::string_view text, std::size_t line) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number in range: for i32, "12x" leaves characters over and
    // "2147483648" overflows. from_chars takes no leading space or plus sign, and no minus for an
    // unsigned type.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        Damaged(line, "'" + std::string(text) + "' is not a valid number of its type");
    }
    return value;
}

}  // namespace

void SerializationInfo::Add(std::string name, Value value) {
    // The text form has no way to write a member without a name: FromText takes an empty
    // name for damage, so such a record could not travel.
    if (name.empty()) {
        throw SerializationException(
            "Cannot add a member without a name to a SerializationInfo object.");
    }
    if (Contains(name)) {
        throw SerializationException(
            "Cannot add the same member twice to a SerializationInfo "
            "object: '" +
            name + "'.");
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

// The overload picked by the argument's type fixes the stored type and its tag, and the getter
// must ask for the same one: GetInt64 on a value added as int32 throws, as nothing is widened.
void SerializationInfo::AddValue(std::string name, std::int32_t value) {
    Add(std::move(name), value);
}
void SerializationInfo::AddValue(std::string name, std::uint32_t value) {
    Add(std::move(name), value);
}
void SerializationInfo::AddValue(std::string name, std::int64_t value) {
    Add(std::move(name), value);
}
void SerializationInfo::AddValue(std::string name, bool value) {
    Add(std::move(name), value);
}
void SerializationInfo::AddValue(std::string name, std::string value) {
    Add(std::move(name), std::move(value));
}

bool SerializationInfo::Contains(std::string_view name) const noexcept {
    for (const auto& entry : entries_) {
        if (entry.first == name) {
            return true;
        }
    }
    return false;
}

// The result refers into entries_, and GetString passes it on, so callers must copy it if this
// object may change or go away first.
const SerializationInfo::Value& SerializationInfo::Find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    throw SerializationException("Member '" + std::string(name) + "' was not found.");
}

namespace {
template <class T>
const T& As(const SerializationInfo::Value& value, std::string_view name, const char* type) {
    if (const T* v = std::get_if<T>(&value)) {
        return *v;
    }
    throw SerializationException("Member '" + std::string(name) + "' is not of type " + type + ".");
}
}  // namespace

std::int32_t SerializationInfo::GetInt32(std::string_view name) const {
    return As<std::int32_t>(Find(name), name, "i32");
}
std::uint32_t SerializationInfo::GetUInt32(std::string_view name) const {
    return As<std::uint32_t>(Find(name), name, "u32");
}
std::int64_t SerializationInfo::GetInt64(std::string_view name) const {
    return As<std::int64_t>(Find(name), name, "i64");
}
bool SerializationInfo::GetBoolean(std::string_view name) const {
    return As<bool>(Find(name), name, "bool");
}
const std::string& SerializationInfo::GetString(std::string_view name) const {
    return As<std::string>(Find(name), name, "str");
}

// A member Code with the int32 value 5 becomes Code, tab, i32, tab, 5, newline. An empty record is
// just the header line, which FromText accepts.
std::string SerializationInfo::ToText() const {
    std::string out(kHeader);
    out += '\n';
    for (const auto& [name, value] : entries_) {
        AppendEscaped(out, name);
        out += '\t';
        out += TypeName(value);
        out += '\t';
        std::visit(
            [&out](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    AppendEscaped(out, v);
                } else if constexpr (std::is_same_v<T, bool>) {
                    // Without this branch to_string would write 1 or 0 for a bool, which FromText
                    // refuses.
                    out += v ? "true" : "false";
                } else {
                    out += std::to_string(v);
                }
            },
            value);
        out += '\n';
    }
    return out;
}

SerializationInfo SerializationInfo::FromText(std::string_view text) {
    SerializationInfo info;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    bool sawHeader = false;
    while (position < text.size()) {
        const std::size_t end = text.find('\n', position);
        // Each line ends in a newline, the last too, so a missing one shows that text was cut off.
        // lineNumber still counts the finished lines, hence the + 1.
        if (end == std::string_view::npos) {
            Damaged(lineNumber + 1, "the last line is not terminated (text cut short?)");
        }
        const std::string_view line = text.substr(position, end - position);
        position = end + 1;
        ++lineNumber;
        if (!sawHeader) {
            // The match is exact: text whose line ends became CRLF fails here, because the line
            // then ends in a carriage return.
            if (line != kHeader) {
                Damaged(lineNumber, "expected the header '" + std::string(kHeader) + "'");
            }
            sawHeader = true;
            continue;
        }
        const std::size_t tab1 = line.find('\t');
        // Searches the raw line, where escaped tabs are still a backslash and a t. Without a first
        // tab, tab2 is npos too, so one test covers both. For Code, tab, i32, tab, 5 the tabs are
        // at 4 and 8, giving type substr(5, 3) and value substr(9).
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) {
            Damaged(lineNumber, "expected name, type and value separated by tabs");
        }
        std::string name = Unescape(line.substr(0, tab1), lineNumber);
        const std::string_view type = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string_view value = line.substr(tab2 + 1);
        // Add would refuse an empty or repeated name as well; testing here puts the line number
        // into the error.
        if (name.empty()) {
            Damaged(lineNumber, "empty member name");
        }
        if (info.Contains(name)) {
            Damaged(lineNumber, "member '" + name + "' appears twice");
        }
        if (type == "i32") {
            info.Add(std::move(name), ParseNumber<std::int32_t>(value, lineNumber));
        } else if (type == "u32") {
            info.Add(std::move(name), ParseNumber<std::uint32_t>(value, lineNumber));
        } else if (type == "i64") {
            info.Add(std::move(name), ParseNumber<std::int64_t>(value, lineNumber));
        } else if (type == "bool") {
            if (value != "true" && value != "false") {
                Damaged(lineNumber, "a bool is 'true' or 'false'");
            }
            info.Add(std::move(name), value == "true");
        } else if (type == "str") {
            info.Add(std::move(name), Unescape(value, lineNumber));
        } else {
            Damaged(lineNumber, "unknown type '" + std::string(type) + "'");
        }
    }
    // Reached when the loop never ran, so there is no counted line to name and 1 is given.
    if (!sawHeader) {
        Damaged(1, "empty text");
    }
    return info;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
