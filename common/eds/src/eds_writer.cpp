/*
 * Turns an EdsFile into INI text and throws EdsWriteError where the model holds something that
 * would not read back as it stands. Run() makes one pass over device information, commissioning,
 * kept sections and objects, and each step opens a section with Section() and fills it with Key().
 * Only those two append to the text, so the checks on names, values and duplicates sit there.
 * Key() writes into whichever section was opened last, so the order of calls decides where a key
 * lands. The text is built whole in memory, so a failure leaves the caller no partial result.
 */
#include "tavikcan/eds/eds_writer.h"

#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "ini_text.h"
#include "section_names.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "text.h"

namespace tavikcan::eds {

namespace {

constexpr const char* kLineEnd = "\r\n";

// `digits` is a minimum width: zeros fill a shorter value and a longer one is not cut. Hex(0x1A,
// 4) gives "0x001A" and Hex(0x1A, 1) gives "0x1A".
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Section names carry no "0x", so the first two characters go: 0x1018 becomes "1018".
std::string IndexName(std::uint16_t index) {
    return Hex(index, 4).substr(2);
}

// A name or value as a message quotes it: control characters as \xNN, cut after 40 bytes.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string quoted = "'";
    for (const char c : text.substr(0, kShown)) {
        // Where char is signed, bytes from 0x80 on are negative and would pass for control
        // characters; the cast keeps UTF-8 text readable in messages.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\x" + Hex(byte, 2).substr(2);
        } else {
            quoted += c;
        }
    }
    return quoted + (text.size() > kShown ? "...'" : "'");
}

// Good for one Run(), which moves the text out. Holds the file by reference, so the file must
// outlive the writer.
class Writer {
  public:
    explicit Writer(const EdsFile& file) : file_(file) {}

    std::string Run() {
        // The other sections keep their order; a [FileInfo] that leads them leads the file.
        const auto& others = file_.other_sections;
        const bool info_first = !others.empty() && EqualsIgnoringCase(others[0].name, "FileInfo");
        if (info_first) {
            Other(others[0]);
        }
        DeviceInformation();
        Commissioning();
        // Starts at 1 when the first section was already written above; writing it again would
        // make Section() throw for a repeated name.
        for (std::size_t i = info_first ? 1 : 0; i < others.size(); ++i) {
            Other(others[i]);
        }
        Objects();
        // The same bound ReadEdsFile applies: a text of exactly kMaxEdsFileSize bytes passes, one
        // byte more does not.
        if (text_.size() > kMaxEdsFileSize) {
            throw EdsWriteError("the text would be " + std::to_string(text_.size()) +
                                " bytes, more than the reader takes (" +
                                std::to_string(kMaxEdsFileSize) + ")");
        }
        // A member is not moved by a plain return, so without std::move the whole text would be
        // copied.
        return std::move(text_);
    }

  private:
    // Names the section opened last. Checks that run before their own section is open throw
    // EdsWriteError themselves instead.
    [[noreturn]] void Fail(const std::string& what) const {
        throw EdsWriteError("[" + section_ + "]: " + what);
    }

    void Section(const std::string& name) {
        if (auto problem = IniSectionNameProblem(name)) {
            throw EdsWriteError("section name " + Quoted(name) + " " + *problem);
        }
        // Compared in lower case because the reader finds sections that way: [Abc] and [ABC] would
        // be read as one.
        if (!sections_.insert(Lower(name)).second) {
            throw EdsWriteError("section [" + name + "] twice (its keys would join)");
        }
        // A blank line separates sections; the first one gets none ahead of it.
        if (!text_.empty()) {
            text_ += kLineEnd;
        }
        text_ += "[" + name + "]" + kLineEnd;
        section_ = name;
        // Key names need to be unique only within a section, so the record starts anew with each.
        keys_.clear();
    }

    void Key(std::string_view name, std::string_view value) {
        if (auto problem = IniKeyNameProblem(name)) {
            Fail("key name " + Quoted(name) + " " + *problem);
        }
        if (auto problem = IniValueProblem(value)) {
            Fail(std::string(name) + " " + Quoted(value) + " " + *problem);
        }
        // Of two keys that differ only in case the reader keeps the later value, so the first
        // would be lost without a word.
        if (!keys_.insert(Lower(name)).second) {
            Fail(std::string(name) + " twice");
        }
        text_.append(name);
        text_ += '=';
        text_.append(value);
        text_ += kLineEnd;
    }

    // Keys kept as written; none may be one the model reads from the section, which would
    // be read back into the model rather than kept.
    void OtherKeys(const std::vector<KeyText>& keys, std::span<const std::string_view> model) {
        for (const KeyText& key : keys) {
            if (IsOneOf(Lower(key.name), model)) {
                Fail("key " + key.name + " is one the model reads; it cannot be kept as written");
            }
            Key(key.name, key.value);
        }
    }

    void Other(const SectionText& section) {
        const SectionName kind = ClassifySection(section.name);
        if (kind.kind != SectionName::kOther) {
            throw EdsWriteError(
                "[" + section.name + "] is no section of its own: it would be read as " +
                (kind.kind == SectionName::kModel ? "part of the model" : "an object's"));
        }
        Section(section.name);
        // The empty list reserves no key names: the model takes nothing from such a section.
        OtherKeys(section.keys, {});
    }

    void DeviceInformation() {
        const DeviceInfo& info = file_.device_info;
        Section("DeviceInfo");
        // An empty string writes no key at all, unlike a number below, where only a missing value
        // is left out and 0 is written as 0x00000000.
        auto text = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                Key(key, value);
            }
        };
        auto number = [&](const char* key, const std::optional<std::uint32_t>& value) {
            if (value) {
                Key(key, Hex(*value, 8));
            }
        };
        text("VendorName", info.vendor_name);
        number("VendorNumber", info.vendor_number);
        text("ProductName", info.product_name);
        number("ProductNumber", info.product_number);
        number("RevisionNumber", info.revision_number);
        text("OrderCode", info.order_code);
        OtherKeys(info.other_keys, kDeviceInfoKeys);
    }

    void Commissioning() {
        if (!file_.commissioning) {
            return;
        }
        const DeviceCommissioning& commissioning = *file_.commissioning;
        // So spelled by CiA 306.
        Section("DeviceComissioning");
        if (commissioning.node_id) {
            // Checked only when a node id is present; 0 and 128 are both refused. The id is
            // written in decimal, unlike the numbers of the device information.
            if (*commissioning.node_id < 1 || *commissioning.node_id > 127) {
                Fail("NodeID " + std::to_string(*commissioning.node_id) +
                     " is no node id (1..127)");
            }
            Key("NodeID", std::to_string(*commissioning.node_id));
        }
        if (!commissioning.node_name.empty()) {
            Key("NodeName", commissioning.node_name);
        }
        if (commissioning.baud_rate) {
            Key("Baudrate", std::to_string(*commissioning.baud_rate));
        }
        OtherKeys(commissioning.other_keys, kCommissioningKeys);
    }

    static bool IsMandatory(std::uint16_t index) {
        return index == 0x1000 || index == 0x1001 || index == 0x1018;
    }
    static bool IsManufacturers(std::uint16_t index) { return index >= 0x2000 && index <= 0x5FFF; }

    void Objects() {
        enum List { kMandatory, kOptional, kManufacturer };
        // Whatever is neither mandatory nor in 0x2000..0x5FFF falls to the optional list: 0x1018
        // is mandatory, 0x2000 the manufacturer's, 0x1008 and 0x6000 optional.
        auto list_of = [](std::uint16_t index) {
            return IsMandatory(index)       ? kMandatory
                   : IsManufacturers(index) ? kManufacturer
                                            : kOptional;
        };
        // Indexed by List, so the order here must match the enumerators.
        const char* const names[] = {"MandatoryObjects", "OptionalObjects", "ManufacturerObjects"};
        for (const List list : {kMandatory, kOptional, kManufacturer}) {
            std::vector<const Object*> objects;
            for (const auto& [index, object] : file_.objects) {
                // The section name and the list entry come from object.index, the choice of list
                // from the map's key; if they differed, the object would be written under another
                // number than it is kept under.
                if (object.index != index) {
                    throw EdsWriteError("object " + Hex(object.index, 4) + " kept under " +
                                        Hex(index, 4));
                }
                if (list_of(index) == list) {
                    objects.push_back(&object);
                }
            }
            // Written even for an empty list, which then holds just SupportedObjects=0.
            Section(names[list]);
            Key("SupportedObjects", std::to_string(objects.size()));
            for (std::size_t i = 0; i < objects.size(); ++i) {
                // Entries count from 1, so the first mandatory object may read 1=0x1000.
                Key(std::to_string(i + 1), Hex(objects[i]->index, 4));
            }
            // Runs after the list is complete, since WriteObject opens a new section and later
            // keys would land there.
            for (const Object* object : objects) {
                WriteObject(*object);
            }
        }
    }

    // Each known type returns from its own case, so leaving the switch means the type is unknown.
    void WriteObject(const Object& object) {
        Section(IndexName(object.index));
        if (!object.parameter_name.empty()) {
            Key("ParameterName", object.parameter_name);
        }
        Key("ObjectType", Hex(static_cast<std::uint8_t>(object.object_type), 1));
        switch (object.object_type) {
            case ObjectType::kNull:
            case ObjectType::kDefType:
            case ObjectType::kDefStruct:
                if (!object.subs.empty()) {
                    Fail("a type definition holds no sub-objects the reader would read");
                }
                OtherKeys(object.other_keys, kTypeDefinitionKeys);
                return;
            case ObjectType::kVar:
            case ObjectType::kDomain: {
                // The object and its single entry share one section. The checks below refuse an
                // entry whose name or extra keys differ from what that section can hold, as they
                // would otherwise be dropped.
                if (object.subs.size() != 1 || object.subs.begin()->first != 0) {
                    Fail("a VAR or DOMAIN is its own sub-object 0, and has no other");
                }
                const SubObject& entry = object.subs.begin()->second;
                CheckAddress(entry, object.index, 0);
                if (entry.parameter_name != object.parameter_name) {
                    Fail("a VAR's entry has its object's ParameterName");
                }
                if (!entry.other_keys.empty()) {
                    Fail("a VAR's keys are its object's (Object::other_keys)");
                }
                EntryKeys(entry);
                OtherKeys(object.other_keys, kEntryKeys);
                return;
            }
            case ObjectType::kArray:
            case ObjectType::kRecord:
                if (object.subs.empty()) {
                    Fail("an ARRAY or RECORD without sub-objects is not read");
                }
                // Counts the entries present, not the highest subindex: subindexes 0, 1 and 3 give
                // 0x3.
                Key("SubNumber", Hex(object.subs.size(), 1));
                // Must come before the loop, whose first Section() call closes the object's own
                // section to further keys.
                OtherKeys(object.other_keys, kContainerKeys);
                for (const auto& [subindex, entry] : object.subs) {
                    CheckAddress(entry, object.index, subindex);
                    // The subindex is in hex without padding: subindex 10 of 0x1018 gives
                    // [1018subA].
                    Section(IndexName(object.index) + "sub" + Hex(subindex, 1).substr(2));
                    if (!entry.parameter_name.empty()) {
                        Key("ParameterName", entry.parameter_name);
                    }
                    Key("ObjectType", "0x7");
                    EntryKeys(entry);
                    OtherKeys(entry.other_keys, kEntryKeys);
                }
                return;
        }
        Fail("ObjectType " + Hex(static_cast<std::uint8_t>(object.object_type), 1) + " is unknown");
    }

    // An address is held twice, as the place in the maps and in the entry itself. The text carries
    // only the former, so a disagreement would be lost on reading back.
    void CheckAddress(const SubObject& entry, std::uint16_t index, std::uint8_t subindex) const {
        if (entry.index != index || entry.subindex != subindex) {
            Fail("sub-object " + Hex(subindex, 2) + " says it is " + Hex(entry.index, 4) + ":" +
                 Hex(entry.subindex, 2));
        }
    }

    // Serves a VAR's own section and a sub-object's alike. The caller must have opened the section
    // and written ParameterName and ObjectType.
    void EntryKeys(const SubObject& entry) {
        Key("DataType", Hex(entry.data_type, 4));
        Key("AccessType", AccessTypeName(entry.access));
        Value("DefaultValue", entry.default_value, false);
        Value("ParameterValue", entry.parameter_value, IsStringType(entry.data_type));
        Value("LowLimit", entry.low_limit, false);
        Value("HighLimit", entry.high_limit, false);
        Key("PDOMapping", entry.pdo_mapping ? "1" : "0");
    }

    // An empty value reads back as none, except the ParameterValue of a string.
    void Value(const char* key, const std::optional<ValueText>& value, bool empty_allowed) {
        // No value means no key, which is distinct from a present but empty text.
        if (!value) {
            return;
        }
        if (value->text.empty() && !empty_allowed) {
            Fail(std::string("an empty ") + key + " reads back as none");
        }
        Key(key, value->text);
    }

    const EdsFile& file_;
    std::string text_;
    // As written, for the messages of Fail().
    std::string section_;
    std::set<std::string> sections_;  // lower-case names written
    std::set<std::string> keys_;      // of the section being written
};

}  // namespace

// A fresh Writer for each call, so no section or key names carry over from one file to the next.
std::string WriteEdsText(const EdsFile& file) {
    return Writer(file).Run();
}

}  // namespace tavikcan::eds
