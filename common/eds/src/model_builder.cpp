/*
 * Builds the EdsFile model from the sections of a parsed document. Run first reads the device
 * sections, then sorts the document's sections by name into maps keyed by object index, and only
 * after that builds objects, so an object, its sub-objects and its compact parts may stand in any
 * order. AddObject chooses by object type where the entries come from: the section itself, its
 * sub-object sections, or one compact description repeated. Each of these goes through ReadEntry,
 * which turns keys into a SubObject. The maps point into the document, so it must stay unchanged
 * until the build ends.
 */
#include "model_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "section_names.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/number.h"
#include "text.h"

namespace tavikcan::eds {

namespace {

// The keys of `section` that none of `interpreted` (lower-case names) names, in file order.
std::vector<KeyText> OtherKeys(const IniSection& section,
                               std::span<const std::string_view> interpreted,
                               std::span<const std::string_view> also = {}) {
    std::vector<KeyText> keys;
    for (const auto& [lower, key] : section.keys) {
        // `also` is a second list for a section that plays two roles: a compact object's section
        // holds both container keys and the keys of the shared entry.
        if (!IsOneOf(lower, interpreted) && !IsOneOf(lower, also)) {
            keys.push_back(KeyText{key.name, std::string(Trim(key.value)), key.line});
        }
    }
    // The keys are walked in the container's own order, so their line numbers are what puts them
    // back in file order.
    std::sort(keys.begin(), keys.end(),
              [](const KeyText& a, const KeyText& b) { return a.line < b.line; });
    return keys;
}

// Pads with zeros to at least `digits` digits and never cuts longer values: Hex(0x18, 4) is
// "0x0018". Callers that want the form used in section names drop the prefix with substr(2),
// giving "0018".
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Blanks and case do not matter, so " RW " is kReadWrite. Any other text, the empty one included,
// gives nullopt, and ReadEntry then warns and leaves the access as it was initialised.
std::optional<AccessType> ParseAccess(std::string_view text) {
    const std::string access = Lower(Trim(text));
    if (access == "ro") {
        return AccessType::kReadOnly;
    }
    if (access == "wo") {
        return AccessType::kWriteOnly;
    }
    if (access == "rw") {
        return AccessType::kReadWrite;
    }
    if (access == "rwr") {
        return AccessType::kReadWriteRead;
    }
    if (access == "rww") {
        return AccessType::kReadWriteWrite;
    }
    if (access == "const") {
        return AccessType::kConst;
    }
    return std::nullopt;
}

// An absent key and a blank one both give nullopt. ReadEntry has to look at the key itself where
// the two differ, as for the ParameterValue of a string.
std::optional<ValueText> Value(const IniSection& section, std::string_view key) {
    const IniKey* found = section.Find(key);
    if (found == nullptr || Trim(found->value).empty()) {
        return std::nullopt;
    }
    return ValueText{std::string(Trim(found->value)), found->line};
}

// warnings_ refers to file.warnings, so each warning lands in the result as soon as it is found,
// even if the object it concerns is dropped later. An instance serves one Run, which fills
// compact_parts_ before ReadCompact looks into it.
class Builder {
  public:
    Builder(const IniDocument& document, EdsFile& file)
        : document_(document), file_(file), warnings_(file.warnings) {}

    // Returns the number of distinct object indexes that have a section. Objects that AddObject
    // skips still count, so the caller can tell a document without objects from one whose objects
    // were all unusable.
    std::size_t Run() {
        ReadDeviceInfo();
        ReadDeviceCommissioning();
        // Ordered maps: objects are built by rising index and their entries by rising sub-index,
        // whatever the order in the file.
        std::map<std::uint16_t, const IniSection*> objects;
        std::map<std::uint16_t, std::map<std::uint8_t, const IniSection*>> subs;
        for (const IniSection& section : document_.sections) {
            const SectionName name = ClassifySection(section.name);
            switch (name.kind) {
                case SectionName::kObject:
                    objects[name.index] = &section;
                    break;
                case SectionName::kSub:
                    // The last section for a sub-index is the one kept: "1018sub2" and "1018sub02"
                    // both mean sub-index 2.
                    subs[name.index][name.subindex] = &section;
                    break;
                case SectionName::kCompactValues:
                case SectionName::kCompactNames:
                    // The comparison serves as the array index: false (0) for names, true (1) for
                    // values. operator[] starts a new array with null pointers, so a half that the
                    // file lacks stays null, which CompactPart accepts.
                    compact_parts_[name.index][name.kind == SectionName::kCompactValues] = &section;
                    break;
                case SectionName::kMalformed:
                    warnings_.Add(section.line, "[" + section.name +
                                                    "] is no object section (an index has 4 hex "
                                                    "digits, a sub-index 1 or 2); ignored");
                    break;
                case SectionName::kOther:
                    // With an empty list of interpreted keys, every key of the section is kept.
                    file_.other_sections.push_back(SectionText{
                        section.name, OtherKeys(section, std::span<const std::string_view>{}),
                        section.line});
                    break;
                // The model's own sections are fetched by name in ReadDeviceInfo,
                // ReadDeviceCommissioning and CheckObjectLists, so there is nothing to store for
                // them here.
                case SectionName::kModel:
                case SectionName::kDenotation:
                    break;
            }
        }
        // The loop that builds objects looks up sub-objects only for indexes that have an object
        // section. Sub-object sections without one would vanish silently, so they are reported
        // here, one warning for each section.
        for (const auto& [index, section_subs] : subs) {
            if (objects.count(index) == 0) {
                for (const auto& [subindex, section] : section_subs) {
                    warnings_.Add(section->line, "[" + section->name + "]: there is no object [" +
                                                     Hex(index, 4).substr(2) + "]; ignored");
                }
            }
        }
        for (const auto& [index, section] : objects) {
            auto found = subs.find(index);
            // A named empty map lets both branches of the conditional below be lvalues of the same
            // type, so AddObject gets a reference and no map is copied.
            static const std::map<std::uint8_t, const IniSection*> kNone;
            AddObject(index, *section, found == subs.end() ? kNone : found->second);
        }
        CheckObjectLists();
        return objects.size();
    }

  private:
    // Without the section, device_info stays as it was. An absent text key gives an empty string,
    // while an absent number gives nullopt, so a number that was not given stays distinct from 0.
    void ReadDeviceInfo() {
        const IniSection* info = document_.Find("deviceinfo");
        if (info == nullptr) {
            return;
        }
        DeviceInfo& device = file_.device_info;
        auto text = [&](std::string_view key) {
            const IniKey* found = info->Find(key);
            return found == nullptr ? std::string() : std::string(Trim(found->value));
        };
        auto number = [&](std::string_view key) -> std::optional<std::uint32_t> {
            const IniKey* found = info->Find(key);
            if (found == nullptr) {
                return std::nullopt;
            }
            // The limit makes the cast to 32 bits below lossless; a larger value is reported and
            // dropped, not cut.
            auto value = ParseUnsignedNumber(found->value, 0xFFFFFFFFu);
            if (!value) {
                warnings_.Add(found->line, "[DeviceInfo] " + found->name + " '" + found->value +
                                               "' is not a 32-bit number; ignored");
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(*value);
        };
        device.vendor_name = text("vendorname");
        device.vendor_number = number("vendornumber");
        device.product_name = text("productname");
        device.product_number = number("productnumber");
        device.revision_number = number("revisionnumber");
        device.order_code = text("ordercode");
        device.other_keys = OtherKeys(*info, kDeviceInfoKeys);
    }

    void ReadDeviceCommissioning() {
        // The spelling with one "m" comes first, and the other is looked up only if that is
        // absent. If a file has both sections, only the first spelling is read.
        const IniSection* section = document_.Find("devicecomissioning");
        if (section == nullptr) {
            section = document_.Find("devicecommissioning");
        }
        if (section == nullptr) {
            return;
        }
        // Created as soon as the section is found, so file_.commissioning tells that the section
        // exists even if none of its keys is usable.
        DeviceCommissioning& commissioning = file_.commissioning.emplace();
        commissioning.other_keys = OtherKeys(*section, kCommissioningKeys);
        const std::string where = "[" + section->name + "] ";
        if (const IniKey* key = section->Find("nodeid"); key && !Trim(key->value).empty()) {
            // The parse limit is wider than the range of node ids, so the test below still has to
            // refuse 0 and 128..255. A value such as 300 already fails to parse; both cases end in
            // the same warning.
            const auto id = ParseUnsignedNumber(key->value, 0xFF);
            if (id && *id >= 1 && *id <= 127) {
                commissioning.node_id = static_cast<std::uint8_t>(*id);
                commissioning.node_id_line = key->line;
            } else {
                warnings_.Add(key->line, where + key->name + " '" + key->value +
                                             "' is no node id (1..127); ignored");
            }
        }
        if (const IniKey* key = section->Find("nodename")) {
            commissioning.node_name = std::string(Trim(key->value));
        }
        // A blank baud rate counts as not given and draws no warning. Otherwise the number is
        // stored as written, without scaling or a check against usual rates.
        if (const IniKey* key = section->Find("baudrate"); key && !Trim(key->value).empty()) {
            if (const auto rate = ParseUnsignedNumber(key->value, 0xFFFFFFFFu)) {
                commissioning.baud_rate = static_cast<std::uint32_t>(*rate);
            } else {
                warnings_.Add(key->line,
                              where + key->name + " '" + key->value + "' is not a number; ignored");
            }
        }
    }

    // The object is built in a local and moved into file_.objects as the last step of a case. An
    // early return therefore leaves no half-read object behind, and each such return has a warning
    // that says why.
    void AddObject(std::uint16_t index, const IniSection& section,
                   const std::map<std::uint8_t, const IniSection*>& subs) {
        Object object;
        object.index = index;
        object.line = section.line;
        if (const IniKey* name = section.Find("parametername")) {
            object.parameter_name = std::string(Trim(name->value));
        }
        const std::string where = "[" + section.name + "]";
        // VAR is the type when ObjectType is absent or blank, unless the branch for sub-object
        // sections below changes it to RECORD. type_line follows the key if there is one, so a
        // warning about the type points at the line that holds it.
        std::uint64_t type = 0x7;
        std::size_t type_line = section.line;
        if (const IniKey* key = section.Find("objecttype"); key && !Trim(key->value).empty()) {
            type_line = key->line;
            auto parsed = ParseUnsignedNumber(key->value, 0xFF);
            if (!parsed) {
                warnings_.Add(key->line,
                              where + ": ObjectType '" + key->value + "' is not a number; skipped");
                return;
            }
            // A section without ObjectType but with a DataType stays a VAR even if sub-object
            // sections exist; the VAR case then reports those sections as ignored.
            type = *parsed;
        } else if (!subs.empty() && section.Find("datatype") == nullptr) {
            // VAR is the default, but a VAR has a DataType and no sub-objects: the file
            // means a RECORD.
            type = 0x9;
            warnings_.Add(section.line, where +
                                            ": no ObjectType, but sub-object sections; read as a "
                                            "RECORD (0x9)");
        }
        switch (type) {
            case 0x0:
            case 0x5:
            case 0x6:
                // NULL, DEFTYPE, DEFSTRUCT: they define types and hold no data.
                object.object_type = static_cast<ObjectType>(type);
                // Only the name and the object type are interpreted here, so a DataType or
                // DefaultValue in such a section is kept among the other keys.
                object.other_keys = OtherKeys(section, kTypeDefinitionKeys);
                file_.objects.emplace(index, std::move(object));
                return;
            case 0x2:
            case 0x7: {
                object.object_type = static_cast<ObjectType>(type);
                for (const auto& [subindex, sub] : subs) {
                    warnings_.Add(sub->line, "[" + sub->name + "]: object " + where +
                                                 " is a VAR or DOMAIN, it has no sub-objects; "
                                                 "ignored");
                }
                // A DOMAIN may leave out its DataType, as the object type already implies it. A
                // VAR has no such fallback, and without a DataType the whole object is skipped.
                const std::optional<std::uint16_t> domain =
                    type == 0x2 ? std::optional<std::uint16_t>(data_type::kDomain) : std::nullopt;
                // The section is both the object and its only entry, which gets sub-index 0.
                auto entry = ReadEntry(section, index, 0, domain);
                if (!entry) {
                    return;
                }
                entry->parameter_name = object.parameter_name;
                entry->other_keys.clear();  // the section is the object's
                // Filtered by the entry keys, so a SubNumber or CompactSubObj written in a VAR is
                // kept as an uninterpreted key.
                object.other_keys = OtherKeys(section, kEntryKeys);
                object.subs.emplace(0, std::move(*entry));
                file_.objects.emplace(index, std::move(object));
                return;
            }
            case 0x8:
            case 0x9:
                object.object_type = static_cast<ObjectType>(type);
                // True means that the object is compact, not that its entries could be read. If
                // the shared description is unusable, subs stays empty and the check below drops
                // the object.
                if (ReadCompact(section, object)) {
                    object.other_keys = OtherKeys(section, kContainerKeys, kEntryKeys);
                    for (const auto& [subindex, sub] : subs) {
                        warnings_.Add(sub->line, "[" + sub->name + "]: object " + where +
                                                     " has CompactSubObj; ignored");
                    }
                } else {
                    // Here the entries have their own sections, so an entry key such as
                    // DefaultValue in the object's section is not interpreted and is kept as
                    // written.
                    object.other_keys = OtherKeys(section, kContainerKeys);
                    ReadSubs(section, subs, object);
                }
                // Reached by both ways of reading: no sub-object section at all, all of them
                // skipped, or a compact description that failed. What was wrong with a single
                // entry has been reported before.
                if (object.subs.empty()) {
                    warnings_.Add(section.line, where + ": no usable sub-object; skipped");
                    return;
                }
                file_.objects.emplace(index, std::move(object));
                return;
            default:
                warnings_.Add(type_line,
                              where + ": ObjectType " + Hex(type, 1) + " is unknown; skipped");
                return;
        }
    }

    // Reads the entries of an object that is not compact. SubNumber is only checked, never used to
    // choose entries: with SubNumber=3 and sections for subs 0 and 1, there is a warning and both
    // are still read. The sub-indexes may have gaps.
    void ReadSubs(const IniSection& section, const std::map<std::uint8_t, const IniSection*>& subs,
                  Object& object) {
        if (const IniKey* key = section.Find("subnumber"); key && !Trim(key->value).empty()) {
            auto count = ParseUnsignedNumber(key->value, 0xFFFF);
            // Compared with the number of sections, before any of them is skipped, so an unusable
            // sub-object does not also cause a warning about the count.
            if (!count || *count != subs.size()) {
                warnings_.Add(key->line, "[" + section.name + "]: SubNumber=" + key->value +
                                             ", but it has " + std::to_string(subs.size()) +
                                             " sub-object sections");
            }
        }
        for (const auto& [subindex, sub] : subs) {
            // Declared inside the loop so that the DOMAIN fallback of one sub-object cannot carry
            // over to the next.
            std::optional<std::uint16_t> default_type;
            if (const IniKey* key = sub->Find("objecttype"); key && !Trim(key->value).empty()) {
                auto type = ParseUnsignedNumber(key->value, 0xFF);
                // A sub-object may leave out its ObjectType. If it has one, it must be a kind that
                // holds a value itself; a nested ARRAY or RECORD is skipped, and the remaining
                // sub-objects are still read.
                if (!type || (*type != 0x7 && *type != 0x2)) {
                    warnings_.Add(key->line, "[" + sub->name + "]: ObjectType '" + key->value +
                                                 "' is no VAR (0x7) or DOMAIN (0x2); skipped");
                    continue;
                }
                // Only a fallback: a DataType written in the sub-object's section takes precedence
                // in ReadEntry.
                if (*type == 0x2) {
                    default_type = data_type::kDomain;
                }
            }
            if (auto entry = ReadEntry(*sub, object.index, subindex, default_type)) {
                object.subs.emplace(subindex, std::move(*entry));
            }
        }
    }

    // CompactSubObj=N: sub 0 holds N, subs 1..N share the object's description, with
    // names and values from [XXXXName] and [XXXXValue]. False if the object is not compact.
    bool ReadCompact(const IniSection& section, Object& object) {
        const IniKey* key = section.Find("compactsubobj");
        if (key == nullptr || Trim(key->value).empty()) {
            return false;
        }
        const std::string where = "[" + section.name + "]";
        // The limit of 254 keeps each sub-index within its 8 bits and leaves 255 out. Both casts
        // to uint8_t in this method rely on it.
        auto count = ParseUnsignedNumber(key->value, 0xFE);
        if (!count) {
            warnings_.Add(key->line, where + ": CompactSubObj '" + key->value +
                                         "' is not a number from 0 to 254; taken as 0");
            return false;
        }
        // Zero means not compact, the same as a blank or unreadable count: the caller goes on to
        // the sub-object sections.
        if (*count == 0) {
            return false;
        }
        object.compact_sub_obj = static_cast<std::uint8_t>(*count);
        // Read once as sub-index 1 and copied for each entry below, where the sub-index is
        // replaced. There is no fallback type, so a compact object needs a DataType of its own.
        auto shared = ReadEntry(section, object.index, 1, std::nullopt);
        if (!shared) {
            return true;  // said why; no sub-object
        }
        shared->other_keys.clear();  // the section is the object's
        // No section describes sub 0, so it is made up here. Its value points at the line of
        // CompactSubObj and the entry at the object's section, which gives it usable line numbers.
        SubObject number;
        number.index = object.index;
        number.subindex = 0;
        number.parameter_name = "Number of entries";
        number.data_type = data_type::kUnsigned8;
        number.access = AccessType::kReadOnly;
        number.default_value = ValueText{std::to_string(*count), key->line};
        number.line = section.line;
        object.subs.emplace(0, std::move(number));

        std::map<std::uint64_t, const IniKey*> names;
        std::map<std::uint64_t, const IniKey*> values;
        // find, not operator[], so that the lookup does not add an element for an object without
        // compact parts.
        auto parts = compact_parts_.find(object.index);
        if (parts != compact_parts_.end()) {
            // The order of the parts is the one Run stores: 0 is names, 1 is values.
            CompactPart(parts->second[0], *count, names);
            CompactPart(parts->second[1], *count, values);
        }
        // With CompactSubObj=3, ParameterName=Error and a key 2=Overheat in the names section, the
        // entries are called "Error1", "Overheat" and "Error3".
        for (std::uint64_t sub = 1; sub <= *count; ++sub) {
            // The copy carries the type, access, limits and default of the object's section. It
            // also carries a ParameterValue given there, which stays in force for each sub-index
            // that the values section does not set.
            SubObject entry = *shared;
            entry.subindex = static_cast<std::uint8_t>(sub);
            entry.parameter_name = object.parameter_name + std::to_string(sub);
            if (auto name = names.find(sub); name != names.end()) {
                entry.parameter_name = std::string(Trim(name->second->value));
            }
            if (auto value = values.find(sub); value != values.end()) {
                std::string text(Trim(value->second->value));
                // As a ParameterValue= key: empty is "not given", but for a string.
                if (!text.empty() || IsStringType(entry.data_type)) {
                    entry.parameter_value = ValueText{std::move(text), value->second->line};
                }
            }
            object.subs.emplace(entry.subindex, std::move(entry));
        }
        return true;
    }

    // The numbered keys of [XXXXName] or [XXXXValue] ("3=Sensor 3").
    void CompactPart(const IniSection* section, std::uint64_t count,
                     std::map<std::uint64_t, const IniKey*>& keys) {
        // The file may have only one of the two sections, or neither; the map then stays empty and
        // the shared description applies.
        if (section == nullptr) {
            return;
        }
        for (const auto& [lower, key] : section->keys) {
            // This key holds a count and not an entry, so it is passed over without the warning
            // below. CompactSubObj alone decides how many entries there are.
            if (lower == "nrofentries") {
                continue;
            }
            // The key's name is the sub-index. Zero is refused because sub 0 is the count that
            // ReadCompact makes up: with a count of 3, the keys 1, 2 and 3 are taken, while 0 and
            // 4 are reported.
            auto sub = ParseUnsignedNumber(key.name, 0xFE);
            if (!sub || *sub == 0 || *sub > count) {
                warnings_.Add(key.line, "[" + section->name + "] " + key.name +
                                            ": no sub-index from 1 to " + std::to_string(count) +
                                            "; ignored");
                continue;
            }
            // The loop binds `key` by reference, so this points into the document and outlives the
            // loop. Iterating by value would leave a dangling pointer.
            keys[*sub] = &key;
        }
    }

    // One entry from its keys; nullopt (with a warning) when it has no usable DataType.
    std::optional<SubObject> ReadEntry(const IniSection& section, std::uint16_t index,
                                       std::uint8_t subindex,
                                       std::optional<std::uint16_t> default_type) {
        const std::string where = "[" + section.name + "]";
        SubObject entry;
        entry.index = index;
        entry.subindex = subindex;
        entry.line = section.line;
        if (const IniKey* name = section.Find("parametername")) {
            entry.parameter_name = std::string(Trim(name->value));
        }
        // A blank DataType counts as absent and may use the fallback. One that is written but
        // unreadable drops the entry even if a fallback exists, because the file asked for some
        // other type.
        if (const IniKey* key = section.Find("datatype"); key && !Trim(key->value).empty()) {
            auto type = ParseUnsignedNumber(key->value, 0xFFFF);
            if (!type) {
                warnings_.Add(key->line, where + ": DataType '" + key->value +
                                             "' is not a type index; skipped");
                return std::nullopt;
            }
            entry.data_type = static_cast<std::uint16_t>(*type);
        } else if (default_type) {
            entry.data_type = *default_type;
        } else {
            warnings_.Add(section.line, where + ": no DataType; skipped");
            return std::nullopt;
        }
        // A missing or unknown access does not drop the entry. Unlike the other keys here, a blank
        // AccessType is reported as unknown, not as missing.
        if (const IniKey* key = section.Find("accesstype")) {
            if (auto access = ParseAccess(key->value)) {
                entry.access = *access;
            } else {
                warnings_.Add(key->line,
                              where + ": AccessType '" + key->value + "' is unknown; taken as ro");
            }
        } else {
            warnings_.Add(section.line, where + ": no AccessType; taken as ro");
        }
        // Takes 0 and 1 as well as the words true and false. The limit of 1 makes a number such as
        // 2 fail to parse and reach the warning; "false" is tested only to avoid that warning, as
        // there is nothing to set.
        if (const IniKey* key = section.Find("pdomapping"); key && !Trim(key->value).empty()) {
            const std::string_view text = Trim(key->value);
            if (EqualsIgnoringCase(text, "true")) {
                entry.pdo_mapping = true;
            } else if (auto flag = ParseUnsignedNumber(text, 1)) {
                entry.pdo_mapping = *flag == 1;
            } else if (!EqualsIgnoringCase(text, "false")) {
                warnings_.Add(key->line, where + ": PDOMapping '" + key->value +
                                             "' is not 0 or 1; taken as 0");
            }
        }
        // Values and limits are stored as trimmed text with their lines. They are not converted or
        // compared here, so a default outside its limits passes without a warning.
        entry.default_value = Value(section, "defaultvalue");
        entry.parameter_value = Value(section, "parametervalue");
        // Needs entry.data_type, so it must come after the DataType is read. For other types a
        // blank ParameterValue stays "not given".
        if (const IniKey* key = section.Find("parametervalue");
            key != nullptr && !entry.parameter_value && IsStringType(entry.data_type)) {
            // A DCF writes the empty string a node holds as "ParameterValue=".
            entry.parameter_value = ValueText{std::string(), key->line};
        }
        entry.low_limit = Value(section, "lowlimit");
        entry.high_limit = Value(section, "highlimit");
        entry.other_keys = OtherKeys(section, kEntryKeys);
        return entry;
    }

    // Objects the object lists name must have a section: else they are lost.
    void CheckObjectLists() {
        for (const char* list : {"mandatoryobjects", "optionalobjects", "manufacturerobjects"}) {
            const IniSection* section = document_.Find(list);
            if (section == nullptr) {
                continue;
            }
            for (const auto& [lower, key] : section->keys) {
                // Only keys whose names are numbers list objects; SupportedObjects and other names
                // are passed over quietly.
                if (lower == "supportedobjects" || !ParseUnsignedNumber(lower, 0xFFFF)) {
                    continue;
                }
                auto index = ParseUnsignedNumber(key.value, 0xFFFF);
                if (!index) {
                    warnings_.Add(key.line, "[" + section->name + "] " + key.name + "=" +
                                                key.value + " names no object index; ignored");
                    continue;
                }
                // Brings the listed index into the form of a section name: 0x1A00 becomes "1A00",
                // and Lower then gives the "1a00" to look up.
                const std::string name = Hex(*index, 4).substr(2);
                // Looks in the document and not in file_.objects, so an object that has a section
                // but was skipped by AddObject is not reported a second time as missing.
                if (!document_.Find(Lower(name))) {
                    warnings_.Add(key.line, "object " + name + " is listed in [" + section->name +
                                                "] but has no section [" + name + "]");
                }
            }
        }
    }

    // The section and key pointers gathered during the build refer into this document.
    const IniDocument& document_;
    EdsFile& file_;
    EdsWarnings& warnings_;
    // [XXXXName] (0) and [XXXXValue] (1) by index.
    std::map<std::uint16_t, std::array<const IniSection*, 2>> compact_parts_;
};

}  // namespace

// The Builder is a temporary, so its maps of pointers into `document` end with this call.
std::size_t BuildModel(const IniDocument& document, EdsFile& file) {
    return Builder(document, file).Run();
}

}  // namespace tavikcan::eds
