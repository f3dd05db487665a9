#include "node/eds_loader.h"

#ifndef TAVIKCAN_SIM_WITHOUT_EDS
#include <ini.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "node/data_type.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;
constexpr std::size_t kMaxWarnings = 50;
constexpr std::size_t kStringCapacity = 4096;
constexpr std::size_t kDomainCapacity = 64u * 1024u;

using Keys = std::map<std::string, std::string>;
using Sections = std::map<std::string, Keys>;

std::string Lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

#ifndef TAVIKCAN_SIM_WITHOUT_EDS
int CollectKey(void* user, const char* section, const char* name, const char* value) {
    auto& sections = *static_cast<Sections*>(user);
    sections[Lower(section)][Lower(name)] = value;
    return 1;
}
#endif

std::optional<std::uint64_t> ParseUnsignedLiteral(std::string_view text) {
    text = Trim(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> ParseHexToken(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::optional<Access> ParseAccess(std::string_view text) {
    const std::string access = Lower(Trim(text));
    if (access == "ro")
        return Access::kReadOnly;
    if (access == "wo")
        return Access::kWriteOnly;
    if (access == "rw")
        return Access::kReadWrite;
    if (access == "rwr")
        return Access::kReadWriteRead;
    if (access == "rww")
        return Access::kReadWriteWrite;
    if (access == "const")
        return Access::kConst;
    return std::nullopt;
}

bool ParseFlag(std::string_view text) {
    const std::string flag = Lower(Trim(text));
    return flag == "1" || flag == "true" || flag == "yes";
}

const std::string* Get(const Keys& keys, const char* name) {
    auto found = keys.find(name);
    return found == keys.end() ? nullptr : &found->second;
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

class Builder {
  public:
    Builder(const Sections& sections, std::uint8_t node_id, EdsDictionary& result)
        : sections_(sections), node_id_(node_id), result_(result) {}

    void Run() {
        // Objects by their sections: "1018" and "1018sub2" (sub-index hex, any case).
        std::map<std::uint16_t, const Keys*> objects;
        std::map<std::uint16_t, std::map<std::uint8_t, const Keys*>> subs;
        for (const auto& [name, keys] : sections_) {
            std::string_view view(name);
            std::size_t sub_at = view.find("sub");
            if (sub_at == std::string_view::npos) {
                if (auto index = ParseHexToken(view, 4)) {
                    objects[*index] = &keys;
                }
                continue;
            }
            auto index = ParseHexToken(view.substr(0, sub_at), 4);
            auto subindex = ParseHexToken(view.substr(sub_at + 3), 2);
            if (index && subindex) {
                subs[*index][static_cast<std::uint8_t>(*subindex)] = &keys;
            }
        }
        for (const auto& [index, keys] : objects) {
            AddObject(index, *keys, subs[index]);
        }
    }

  private:
    void Warn(std::string text) {
        if (result_.warnings.size() < kMaxWarnings) {
            result_.warnings.push_back(std::move(text));
        } else if (result_.warnings.size() == kMaxWarnings) {
            result_.warnings.push_back("further warnings left out");
        }
    }

    void AddObject(std::uint16_t index, const Keys& keys,
                   const std::map<std::uint8_t, const Keys*>& subs) {
        std::uint64_t object_type = 7;
        if (const std::string* text = Get(keys, "objecttype"); text && !Trim(*text).empty()) {
            auto parsed = ParseUnsignedLiteral(*text);
            if (!parsed) {
                Warn("object " + Hex4(index) + ": ObjectType '" + *text +
                     "' is not a number; skipped");
                return;
            }
            object_type = *parsed;
        }
        switch (object_type) {
            case 0x7:  // VAR
            case 0x2:  // DOMAIN
                AddEntry(index, 0, keys, object_type == 0x2 ? data_type::kDomain : 0, "");
                return;
            case 0x8:  // ARRAY
            case 0x9:  // RECORD
                AddComposite(index, keys, subs);
                return;
            default:  // NULL, DEFTYPE, DEFSTRUCT: no data
                return;
        }
    }

    void AddComposite(std::uint16_t index, const Keys& keys,
                      const std::map<std::uint8_t, const Keys*>& subs) {
        std::uint64_t compact = 0;
        if (const std::string* text = Get(keys, "compactsubobj")) {
            compact = ParseUnsignedLiteral(*text).value_or(0);
        }
        if (compact == 0) {
            if (subs.empty()) {
                Warn("object " + Hex4(index) + ": no sub-objects; skipped");
            }
            for (const auto& [subindex, sub_keys] : subs) {
                AddEntry(index, subindex, *sub_keys, 0, "");
            }
            return;
        }
        // Compact form: sub 0 holds the count, subs 1..n share the object's description;
        // [XXXXValue] and [XXXXName] may give values and names per sub-index.
        compact = std::min<std::uint64_t>(compact, 254);
        ObjectEntry count;
        count.index = index;
        count.name = "Number of entries";
        count.data_type = data_type::kUnsigned8;
        count.access = Access::kReadOnly;
        count.value = {static_cast<std::uint8_t>(compact)};
        if (index == 0x1003) {
            // The error history's sub 0 counts the errors recorded, none yet.
            count.access = Access::kReadWrite;
            count.value = {0};
        }
        count.default_value = count.value;
        result_.dictionary.Add(count);
        const Keys* values = Find(Lower(Hex4(index)) + "value");
        const Keys* names = Find(Lower(Hex4(index)) + "name");
        const std::string base_name = Get(keys, "parametername") ? *Get(keys, "parametername") : "";
        for (std::uint64_t sub = 1; sub <= compact; ++sub) {
            Keys sub_keys = keys;
            const std::string key = std::to_string(sub);
            sub_keys["parametername"] = base_name + std::to_string(sub);
            if (names) {
                if (const std::string* name = Get(*names, key.c_str())) {
                    sub_keys["parametername"] = *name;
                }
            }
            if (values) {
                if (const std::string* value = Get(*values, key.c_str())) {
                    sub_keys["parametervalue"] = *value;
                }
            }
            AddEntry(index, static_cast<std::uint8_t>(sub), sub_keys, 0, "");
        }
    }

    const Keys* Find(const std::string& section) const {
        auto found = sections_.find(section);
        return found == sections_.end() ? nullptr : &found->second;
    }

    void AddEntry(std::uint16_t index, std::uint8_t subindex, const Keys& keys,
                  std::uint16_t default_type, const std::string&) {
        const std::string where = "object " + Hex4(index) + "sub" + std::to_string(subindex);
        ObjectEntry entry;
        entry.index = index;
        entry.subindex = subindex;
        if (const std::string* name = Get(keys, "parametername")) {
            entry.name = std::string(Trim(*name));
        }
        std::uint64_t type = default_type;
        if (const std::string* text = Get(keys, "datatype"); text && !Trim(*text).empty()) {
            auto parsed = ParseUnsignedLiteral(*text);
            if (!parsed) {
                Warn(where + ": DataType '" + *text + "' is not a number; skipped");
                return;
            }
            type = *parsed;
        }
        if (type == 0 || type > 0xFFFF || !IsKnownType(static_cast<std::uint16_t>(type))) {
            Warn(where + ": unsupported or missing DataType; skipped");
            return;
        }
        entry.data_type = static_cast<std::uint16_t>(type);
        entry.access = Access::kReadOnly;
        if (const std::string* text = Get(keys, "accesstype")) {
            if (auto access = ParseAccess(*text)) {
                entry.access = *access;
            } else {
                Warn(where + ": AccessType '" + *text + "' unknown; taken as ro");
            }
        } else {
            Warn(where + ": no AccessType; taken as ro");
        }
        if (const std::string* text = Get(keys, "pdomapping")) {
            entry.pdo_mappable = ParseFlag(*text);
        }

        std::string value_text;
        if (const std::string* text = Get(keys, "defaultvalue")) {
            value_text = *text;
        }
        if (const std::string* text = Get(keys, "parametervalue"); text && !Trim(*text).empty()) {
            value_text = *text;  // a DCF's configured value wins over the default
        }
        auto value = EncodeEdsValue(entry.data_type, value_text, node_id_);
        if (!value) {
            Warn(where + ": value '" + value_text + "' does not fit its type; 0 used");
            value = EncodeEdsValue(entry.data_type, "", node_id_);
        }
        entry.value = *value;
        entry.default_value = *value;
        if (IsVariableSize(entry.data_type)) {
            entry.capacity =
                std::max(entry.value.size(),
                         entry.data_type == data_type::kDomain ? kDomainCapacity : kStringCapacity);
        }
        if (IsNumeric(entry.data_type)) {
            entry.low_limit = Limit(entry, keys, "lowlimit", where);
            entry.high_limit = Limit(entry, keys, "highlimit", where);
        }
        result_.dictionary.Add(std::move(entry));
    }

    std::optional<std::vector<std::uint8_t>> Limit(const ObjectEntry& entry, const Keys& keys,
                                                   const char* key, const std::string& where) {
        const std::string* text = Get(keys, key);
        if (text == nullptr || Trim(*text).empty()) {
            return std::nullopt;
        }
        auto limit = EncodeEdsValue(entry.data_type, *text, node_id_);
        if (!limit) {
            Warn(where + ": " + key + " '" + *text + "' ignored");
        }
        return limit;
    }

    const Sections& sections_;
    std::uint8_t node_id_;
    EdsDictionary& result_;
};

}  // namespace

std::optional<EdsNumber> ParseEdsNumber(std::string_view text, std::uint8_t node_id) {
    std::string compact;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            compact.push_back(c);
        }
    }
    const std::string lower = Lower(compact);
    std::string_view rest(lower);
    bool add_node_id = false;
    if (std::size_t at = rest.find("$nodeid"); at != std::string_view::npos) {
        // "$NODEID", "$NODEID+X" or "X+$NODEID".
        std::string before(rest.substr(0, at));
        std::string after(rest.substr(at + 7));
        if (!before.empty() && before.back() == '+' && after.empty()) {
            before.pop_back();
            compact = before;
        } else if (before.empty() && (after.empty() || after.front() == '+')) {
            compact = after.empty() ? "0" : after.substr(1);
        } else {
            return std::nullopt;
        }
        add_node_id = true;
        rest = compact;
    }
    EdsNumber number;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        number.negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    auto magnitude = ParseUnsignedLiteral(rest);
    if (!magnitude) {
        return std::nullopt;
    }
    number.magnitude = *magnitude;
    if (add_node_id) {
        if (number.negative) {
            return std::nullopt;
        }
        number.magnitude += node_id;
    }
    if (number.negative && number.magnitude == 0) {
        number.negative = false;
    }
    return number;
}

std::optional<std::vector<std::uint8_t>> EncodeEdsValue(std::uint16_t data_type,
                                                        std::string_view text,
                                                        std::uint8_t node_id) {
    const std::string_view trimmed = Trim(text);
    const std::size_t size = FixedSize(data_type);
    if (IsInteger(data_type)) {
        if (trimmed.empty()) {
            return std::vector<std::uint8_t>(size, 0);
        }
        if (data_type == data_type::kBoolean) {
            const std::string flag = Lower(trimmed);
            if (flag == "true")
                return std::vector<std::uint8_t>{1};
            if (flag == "false")
                return std::vector<std::uint8_t>{0};
        }
        auto number = ParseEdsNumber(trimmed, node_id);
        if (!number) {
            return std::nullopt;
        }
        if (IsUnsignedInteger(data_type)) {
            if (number->negative || !FitsUnsigned(number->magnitude, size) ||
                (data_type == data_type::kBoolean && number->magnitude > 1)) {
                return std::nullopt;
            }
            return EncodeUnsigned(number->magnitude, size);
        }
        // Signed: a hex literal may give the two's complement pattern (0xFFFF for -1).
        const bool hex = Lower(trimmed).find("0x") != std::string::npos;
        if (!number->negative && hex && FitsUnsigned(number->magnitude, size)) {
            return EncodeUnsigned(number->magnitude, size);
        }
        if (number->magnitude > (std::uint64_t{1} << 63)) {
            return std::nullopt;
        }
        const std::int64_t value = number->negative
                                       ? static_cast<std::int64_t>(0 - number->magnitude)
                                       : static_cast<std::int64_t>(number->magnitude);
        if ((!number->negative && number->magnitude > static_cast<std::uint64_t>(INT64_MAX)) ||
            !FitsSigned(value, size)) {
            return std::nullopt;
        }
        return EncodeUnsigned(static_cast<std::uint64_t>(value), size);
    }
    if (IsReal(data_type)) {
        if (trimmed.empty()) {
            return std::vector<std::uint8_t>(size, 0);
        }
        std::string lower = Lower(trimmed);
        if (lower.rfind("0x", 0) == 0) {
            // Some tools write a REAL's bit pattern in hex.
            auto bits = ParseUnsignedLiteral(lower);
            if (!bits || !FitsUnsigned(*bits, size)) {
                return std::nullopt;
            }
            return EncodeUnsigned(*bits, size);
        }
        double value = 0;
        std::istringstream stream{std::string(trimmed)};
        stream.imbue(std::locale::classic());
        stream >> value;
        if (stream.fail() || !stream.eof()) {
            return std::nullopt;
        }
        return EncodeReal(data_type, value);
    }
    if (size != 0) {  // TIME_OF_DAY, TIME_DIFFERENCE: raw number
        if (trimmed.empty()) {
            return std::vector<std::uint8_t>(size, 0);
        }
        auto number = ParseEdsNumber(trimmed, node_id);
        if (!number || number->negative || !FitsUnsigned(number->magnitude, size)) {
            return std::nullopt;
        }
        return EncodeUnsigned(number->magnitude, size);
    }
    if (data_type == data_type::kOctetString || data_type == data_type::kDomain) {
        // Byte values are written in hex ("01 02 AB" or "0102AB"); anything else is taken
        // as the bytes of the text itself.
        std::string_view digits = trimmed;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
        }
        if (auto bytes = ParseHexBytes(digits)) {
            return bytes;
        }
    }
    return std::vector<std::uint8_t>(trimmed.begin(), trimmed.end());
}

EdsDictionary ParseEds(const std::string& text, std::uint8_t node_id, const std::string& origin) {
    Sections sections;
    EdsDictionary result;
#ifdef TAVIKCAN_SIM_WITHOUT_EDS
    (void)text;
    (void)node_id;
    throw SimulatorError("cannot read EDS " + origin +
                         ": this build of the simulator has no EDS reader (libinih missing)");
#else
    const int error_line = ini_parse_string(text.c_str(), CollectKey, &sections);
    if (error_line < 0) {
        throw SimulatorError("cannot parse EDS " + origin + ": out of memory");
    }
    if (error_line > 0) {
        result.warnings.push_back("line " + std::to_string(error_line) +
                                  " (and maybe others) is not a valid INI line; ignored");
    }
    if (auto info = sections.find("deviceinfo"); info != sections.end()) {
        if (const std::string* name = Get(info->second, "productname")) {
            result.product_name = std::string(Trim(*name));
        }
    }
    Builder(sections, node_id, result).Run();
    if (result.dictionary.Size() == 0) {
        throw SimulatorError("EDS " + origin + " holds no usable object");
    }
    for (std::uint16_t mandatory : {0x1000, 0x1001, 0x1018}) {
        if (!result.dictionary.HasIndex(mandatory)) {
            result.warnings.push_back("mandatory object " + Hex4(mandatory) + " is missing");
        }
    }
    return result;
#endif
}

EdsDictionary LoadEdsFile(const std::filesystem::path& path, std::uint8_t node_id) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw SimulatorError("cannot read EDS file '" + path.string() + "': " + error.message());
    }
    if (size > kMaxFileSize) {
        throw SimulatorError("EDS file '" + path.string() + "' is too large (" +
                             std::to_string(size) + " bytes)");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw SimulatorError("cannot open EDS file '" + path.string() + "'");
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.find('\0') != std::string::npos) {
        throw SimulatorError("EDS file '" + path.string() + "' is not a text file");
    }
    return ParseEds(text, node_id, "'" + path.string() + "'");
}

}  // namespace tavikcan::sim
