#pragma once

// What an EDS or DCF file describes: the device and its object dictionary, as written in
// the file (values stay text until a node id gives $NODEID its meaning), and the warnings
// about what was skipped or read differently than written.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::eds {

// ObjectType= of an object.
enum class ObjectType : std::uint8_t {
    kNull = 0x0,
    kDomain = 0x2,
    kDefType = 0x5,
    kDefStruct = 0x6,
    kVar = 0x7,
    kArray = 0x8,
    kRecord = 0x9,
};

// AccessType= of an object or sub-object.
enum class AccessType {
    kReadOnly,
    kWriteOnly,
    kReadWrite,
    kReadWriteRead,
    kReadWriteWrite,
    kConst
};

// "ro", "wo", "rw", "rwr", "rww", "const".
const char* AccessTypeName(AccessType access);

// A value as the file writes it, and the line it is on.
struct ValueText {
    std::string text;
    std::size_t line = 0;
};

// A key the model does not interpret (ObjectFlags, Denotation, BaudRate_500, ...), kept as
// the file writes it so that a DCF made from the file gives it back.
struct KeyText {
    std::string name;   // as written
    std::string value;  // without the blanks around it
    std::size_t line = 0;
};

// A section the model does not interpret ([FileInfo], [DummyUsage], [Comments], a maker's
// own), with its keys in file order.
struct SectionText {
    std::string name;  // as written
    std::vector<KeyText> keys;
    std::size_t line = 0;

    // The key `name` in any case; nullptr if the section has none.
    const KeyText* Find(std::string_view name) const;
    // Gives the key `name` (in any case) `value`, or adds it at the end.
    void Set(std::string_view name, std::string value);
    // Removes the key `name` (in any case), if there is one.
    void Remove(std::string_view name);
};

// One entry of the object dictionary: a VAR or DOMAIN object is its own sub-object 0,
// an ARRAY or RECORD has one per [XXXXsubY] section (or CompactSubObj).
struct SubObject {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::string parameter_name;
    std::uint16_t data_type = 0;  // always given: objects without a usable one are skipped
    AccessType access = AccessType::kReadOnly;
    bool pdo_mapping = false;
    std::optional<ValueText> default_value;  // absent or empty: not given
    // A DCF's configured value: the node's. Absent or empty: not given, except for a
    // string or a domain (IsStringType), where an empty ParameterValue is the empty value.
    std::optional<ValueText> parameter_value;
    std::optional<ValueText> low_limit;
    std::optional<ValueText> high_limit;
    // The other keys of its own [XXXXsubY] section; a VAR's or DOMAIN's are its object's.
    std::vector<KeyText> other_keys;
    std::size_t line = 0;  // of its section

    // ParameterValue if the file configures one, else DefaultValue; nullptr if neither.
    const ValueText* Value() const {
        return parameter_value ? &*parameter_value : (default_value ? &*default_value : nullptr);
    }
};

struct Object {
    std::uint16_t index = 0;
    std::string parameter_name;
    ObjectType object_type = ObjectType::kVar;
    std::uint8_t compact_sub_obj = 0;  // CompactSubObj=, 0 if not compact
    std::map<std::uint8_t, SubObject> subs;
    std::vector<KeyText> other_keys;  // of its [XXXX] section
    std::size_t line = 0;             // of its section

    bool HasSubObjects() const {
        return object_type == ObjectType::kArray || object_type == ObjectType::kRecord;
    }
};

// [DeviceInfo]. Numbers that are absent or not numbers are nullopt.
struct DeviceInfo {
    std::string vendor_name;
    std::optional<std::uint32_t> vendor_number;
    std::string product_name;
    std::optional<std::uint32_t> product_number;
    std::optional<std::uint32_t> revision_number;
    std::string order_code;
    std::vector<KeyText> other_keys;  // BaudRate_500, NrOfRXPDO, Granularity, ...
};

// [DeviceComissioning] of a DCF (so spelled in the files; "DeviceCommissioning" is taken
// too): the node the file was made for. Absent or unusable values are nullopt or empty.
struct DeviceCommissioning {
    std::optional<std::uint8_t> node_id;     // NodeID, 1..127
    std::size_t node_id_line = 0;            // the line of NodeID, 0 without one
    std::string node_name;                   // NodeName
    std::optional<std::uint32_t> baud_rate;  // Baudrate, in kbit/s
    std::vector<KeyText> other_keys;         // NetNumber, LSS_SerialNumber, ...
};

struct EdsWarning {
    std::size_t line = 0;  // 0: about the file as a whole
    std::string text;
    // "line 12: text", or the text alone for line 0.
    std::string Describe() const;
};

// The warnings about one file, in line order. A broken file could give one per line:
// only the first kMaxKept are kept, the others are counted.
class EdsWarnings {
  public:
    static constexpr std::size_t kMaxKept = 50;

    void Add(std::size_t line, std::string text);
    const std::vector<EdsWarning>& Kept() const { return kept_; }
    std::size_t LeftOut() const { return left_out_; }
    bool Empty() const { return kept_.empty(); }
    // One line per warning ("line 12: text"), and "N further warnings left out" last.
    std::vector<std::string> Lines() const;

  private:
    std::vector<EdsWarning> kept_;
    std::size_t left_out_ = 0;
};

struct EdsFile {
    std::string origin;  // how messages name the file: "'device.eds'"
    DeviceInfo device_info;
    std::optional<DeviceCommissioning> commissioning;  // nullopt: no such section (an EDS)
    // The objects that can be used, by index (NULL, DEFTYPE and DEFSTRUCT objects
    // included: they define types, they hold no data). Objects and sub-objects that
    // cannot be used are left out, each with a warning.
    std::map<std::uint16_t, Object> objects;
    // The sections the model does not interpret, in file order. Not among them: the
    // object lists (they follow from the objects) and the [XXXXName], [XXXXValue] and
    // [XXXXDenotation] parts of compact arrays (their sub-objects hold what they say).
    std::vector<SectionText> other_sections;
    EdsWarnings warnings;

    const Object* FindObject(std::uint16_t index) const;
    // The other section `name`, in any case; nullptr if there is none.
    SectionText* FindSection(std::string_view name);
    const SectionText* FindSection(std::string_view name) const;
    const SubObject* Find(std::uint16_t index, std::uint8_t subindex) const;
    // How people name an entry: "Identity object.Vendor-ID" for a sub-object of an ARRAY
    // or RECORD, the object's name for a VAR or DOMAIN.
    std::string DisplayName(const SubObject& entry) const;
    // Every entry named `name`, ignoring case and surrounding blanks: by its own
    // ParameterName or in the "Object.Sub" form. Several for a name that is used more than
    // once ("Highest sub-index supported"), in index order; none for an unknown name.
    std::vector<const SubObject*> FindByName(std::string_view name) const;
};

}  // namespace tavikcan::eds
