#pragma once

// What the names of an EDS or DCF file's sections say: an object ("1018"), a sub-object
// ("1018sub2"), the parts of a compact array ("1003Value", "1003Name", "1003Denotation"),
// a section of the model's own ([DeviceInfo], the object lists, ...), or another one
// ([FileInfo], [Comments], a maker's own). The reader sorts sections by it, and the
// writer checks with it that a section it gives back is read back as the same kind.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavikcan::eds {

struct SectionName {
    enum Kind {
        kOther,          // kept as it is written: [FileInfo], [DummyUsage], [Comments], ...
        kModel,          // [DeviceInfo], [DeviceComissioning], the three object lists
        kObject,         // [1018]
        kSub,            // [1018sub2]
        kCompactValues,  // [1003Value]
        kCompactNames,   // [1003Name]
        kDenotation,     // [1003Denotation]: a DCF's own names for compact sub-objects
        kMalformed,      // [100], [1000x]: meant as an object, but no object section
    };
    Kind kind = kOther;
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
};

// The kind of a section by its name, in any case.
SectionName ClassifySection(std::string_view name);

// The keys the model reads from each kind of section (lower-case names); every other key
// is kept as written (KeyText).
inline constexpr std::string_view kEntryKeys[] = {"parametername",  "objecttype", "datatype",
                                                  "accesstype",     "pdomapping", "defaultvalue",
                                                  "parametervalue", "lowlimit",   "highlimit"};
inline constexpr std::string_view kContainerKeys[] = {"parametername", "objecttype", "subnumber",
                                                      "compactsubobj"};
inline constexpr std::string_view kTypeDefinitionKeys[] = {"parametername", "objecttype"};
inline constexpr std::string_view kDeviceInfoKeys[] = {
    "vendorname", "vendornumber", "productname", "productnumber", "revisionnumber", "ordercode"};
inline constexpr std::string_view kCommissioningKeys[] = {"nodeid", "nodename", "baudrate"};

inline bool IsOneOf(std::string_view lower, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace tavikcan::eds
