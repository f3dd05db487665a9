/*
 * Turns a parsed EDS or DCF file into the object dictionary of one node. A builder, used for a
 * single run, walks the objects and their sub-objects, encodes each value and limit for the given
 * node id, and collects a warning where it skips or replaces something. A file that yields no
 * entry at all is an error. The functions at the end differ in where the file comes from, a path,
 * a text or an already parsed file, and those that call the reader turn its EdsError into
 * SimulatorError.
 */
#include "node/eds_loader.h"

#include <algorithm>

#include "node/data_type.h"
#include "node/node_text.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Room for later writes to strings and domains, whose present value may be short or empty. A
// longer value in the file raises the capacity of its entry.
constexpr std::size_t kStringCapacity = 4096;
constexpr std::size_t kDomainCapacity = 64u * 1024u;

// Has no default branch, so compilers can warn when an access type is added and not handled. The
// return after the switch covers a value outside the enumeration and picks the access that allows
// no writes.
Access ToAccess(eds::AccessType access) {
    switch (access) {
        case eds::AccessType::kReadOnly:
            return Access::kReadOnly;
        case eds::AccessType::kWriteOnly:
            return Access::kWriteOnly;
        case eds::AccessType::kReadWrite:
            return Access::kReadWrite;
        case eds::AccessType::kReadWriteRead:
            return Access::kReadWriteRead;
        case eds::AccessType::kReadWriteWrite:
            return Access::kReadWriteWrite;
        case eds::AccessType::kConst:
            return Access::kConst;
    }
    return Access::kReadOnly;
}

// Keeps a reference to the file, which must outlive the builder. The warnings start as a copy of
// the reader's own, so the result lists both kinds together.
class DictionaryBuilder {
  public:
    DictionaryBuilder(const eds::EdsFile& file, std::uint8_t node_id)
        : file_(file), node_id_(node_id), warnings_(file.warnings) {}

    EdsDictionary Run() {
        EdsDictionary result;
        result.product_name = file_.device_info.product_name;
        for (const auto& [index, object] : file_.objects) {
            for (const auto& [subindex, entry] : object.subs) {
                if (auto built = Build(object, entry)) {
                    result.dictionary.Add(std::move(*built));
                }
            }
        }
        // The first warning, if there is one, goes into the message, since the result that would
        // carry the list is never returned.
        if (result.dictionary.Size() == 0) {
            throw SimulatorError("EDS " + file_.origin +
                                 " holds no object the simulator can serve" +
                                 (warnings_.Empty() ? "" : " (" + warnings_.Lines().front() + ")"));
        }
        for (std::uint16_t mandatory : {0x1000, 0x1001, 0x1018}) {
            if (!result.dictionary.HasIndex(mandatory)) {
                warnings_.Add(0, "mandatory object " + Hex(mandatory, 4) + " is missing");
            }
        }
        result.warnings = warnings_.Lines();
        return result;
    }

  private:
    // Names the place in the form of an EDS section heading: [1000] for a plain object, [1018sub1]
    // for a sub-object.
    static std::string Where(const eds::Object& object, const eds::SubObject& entry) {
        return "[" + Hex(entry.index, 4) +
               (object.HasSubObjects() ? "sub" + Hex(entry.subindex, 1) : "") + "]";
    }

    std::optional<ObjectEntry> Build(const eds::Object& object, const eds::SubObject& entry) {
        const std::string where = Where(object, entry);
        // Comes first because the size, the encoding and the limits below all depend on a known
        // type.
        if (!IsKnownType(entry.data_type)) {
            warnings_.Add(entry.line, where + ": DataType 0x" + Hex(entry.data_type, 4) +
                                          " is no basic data type; skipped");
            return std::nullopt;
        }
        ObjectEntry built;
        built.index = entry.index;
        built.subindex = entry.subindex;
        built.name = entry.parameter_name;
        built.data_type = entry.data_type;
        built.access = ToAccess(entry.access);
        built.pdo_mappable = entry.pdo_mapping;
        built.value = Value(object, entry, where);
        if (entry.index == 0x1003 && entry.subindex == 0) {
            // The error history's sub 0 counts the errors recorded (none yet); writing 0
            // clears the history.
            built.access = Access::kReadWrite;
            built.value = EncodeUnsigned(0, FixedSize(built.data_type));
        }
        // Taken after the special case for 0x1003, so that value and default agree there too.
        built.default_value = built.value;
        if (IsVariableSize(built.data_type)) {
            // A 10-byte string gets a capacity of 4096, a 5000-byte one gets 5000: the initial
            // value fits in either case.
            built.capacity =
                std::max(built.value.size(),
                         built.data_type == data_type::kDomain ? kDomainCapacity : kStringCapacity);
        }
        // Limits are kept for numeric types alone, the ones whose encoded values CompareEncoded
        // can order.
        if (IsNumeric(built.data_type)) {
            built.low_limit = Limit(built, entry.low_limit, where, "LowLimit");
            built.high_limit = Limit(built, entry.high_limit, where, "HighLimit");
        }
        return built;
    }

    // Uses the text from the file if there is one, then the highest sub-index for a sub 0, and
    // otherwise the encoding of an empty text. A text that does not fit costs the entry its value,
    // not its place in the dictionary.
    std::vector<std::uint8_t> Value(const eds::Object& object, const eds::SubObject& entry,
                                    const std::string& where) {
        const eds::ValueText* text = entry.Value();
        if (text == nullptr) {
            // Sub 0 of an ARRAY or RECORD without a value: the highest sub-index it has.
            if (entry.subindex == 0 && object.HasSubObjects() && IsInteger(entry.data_type)) {
                // The last key, not the number of subs: with subs 0, 1, 2 and 5 the value is 5.
                // The container cannot be empty, since the entry being built is one of its
                // members.
                const std::uint64_t highest = object.subs.rbegin()->first;
                if (FitsUnsigned(highest, FixedSize(entry.data_type))) {
                    return EncodeUnsigned(highest, FixedSize(entry.data_type));
                }
            }
            // Dereferenced without a check, which relies on Build having turned away unknown
            // types.
            return *eds::EncodeValue(entry.data_type, "", node_id_);
        }
        if (auto value = eds::EncodeValue(entry.data_type, text->text, node_id_)) {
            return *value;
        }
        // Compares addresses, not texts: both keys may hold the same text, and the warning has to
        // name the one that was used.
        const char* key = entry.parameter_value && text == &*entry.parameter_value
                              ? "ParameterValue"
                              : "DefaultValue";
        warnings_.Add(text->line, where + ": " + key + " '" + text->text + "' does not fit " +
                                      eds::DataTypeName(entry.data_type) + "; 0 used");
        return *eds::EncodeValue(entry.data_type, "", node_id_);
    }

    // A limit that cannot be encoded is dropped with a warning and the entry stays, without that
    // bound. Replacing it by 0, as Value does, would forbid legitimate values.
    std::optional<std::vector<std::uint8_t>> Limit(const ObjectEntry& entry,
                                                   const std::optional<eds::ValueText>& text,
                                                   const std::string& where, const char* key) {
        if (!text) {
            return std::nullopt;
        }
        auto limit = eds::EncodeValue(entry.data_type, text->text, node_id_);
        if (!limit) {
            warnings_.Add(text->line, where + ": " + key + " '" + text->text + "' does not fit " +
                                          eds::DataTypeName(entry.data_type) + "; ignored");
        }
        return limit;
    }

    const eds::EdsFile& file_;
    std::uint8_t node_id_;
    eds::EdsWarnings warnings_;
};

}  // namespace

// Calls no reader, so a file parsed once can be built again for another node id without touching
// the disk.
EdsDictionary BuildEdsDictionary(const eds::EdsFile& file, std::uint8_t node_id) {
    return DictionaryBuilder(file, node_id).Run();
}

EdsDictionary LoadEdsFile(const std::filesystem::path& path, std::uint8_t node_id) {
    try {
        return BuildEdsDictionary(eds::ReadEdsFile(path), node_id);
    } catch (const eds::EdsError& error) {
        throw SimulatorError(error.what());
    }
}

// The file is shared and const: several holders can build from it, and none can change it for the
// others.
std::shared_ptr<const eds::EdsFile> ReadEdsSource(const std::filesystem::path& path) {
    try {
        return std::make_shared<const eds::EdsFile>(eds::ReadEdsFile(path));
    } catch (const eds::EdsError& error) {
        throw SimulatorError(error.what());
    }
}

EdsDictionary ParseEds(const std::string& text, std::uint8_t node_id, const std::string& origin) {
    try {
        return BuildEdsDictionary(eds::ParseEdsText(text, origin), node_id);
    } catch (const eds::EdsError& error) {
        throw SimulatorError(error.what());
    }
}

}  // namespace tavikcan::sim
