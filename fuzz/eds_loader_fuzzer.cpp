// The EDS/DCF reader (tavikcan_eds) and the dictionary a simulated node builds from what it
// reads, fed the text of a file.
//
// Checked: it fails only with SimulatorError, and every object it keeps is usable as the
// node will use it: the value in its type's size (or within its capacity, whole UTF-16 code
// units for a UNICODE_STRING), the default value the same, limits in the type's size, and
// the dictionary accepts the value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "node/data_type.h"
#include "node/eds_loader.h"
#include "tavikcan/sim/errors.h"

namespace {

using namespace tavikcan::sim;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckEntry(const ObjectDictionary& dictionary, std::uint32_t key, const ObjectEntry& entry) {
    Check(key == (std::uint32_t{entry.index} << 8 | entry.subindex));
    Check(IsKnownType(entry.data_type));
    Check(entry.value == entry.default_value);
    // The value in its type's size, or within the capacity of a string or domain.
    Check(dictionary.CheckValue(entry, entry.value, false) == 0);
    const std::size_t fixed = FixedSize(entry.data_type);
    for (const auto* limit : {&entry.low_limit, &entry.high_limit}) {
        Check(!limit->has_value() || (*limit)->size() == fixed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const EdsDictionary eds = ParseEds(text, 5, "fuzz input");
        for (const auto& [key, entry] : eds.dictionary.Entries()) {
            CheckEntry(eds.dictionary, key, entry);
        }
    } catch (const SimulatorError&) {
        // A file the simulator refuses with a message: fine.
    }
    return 0;
}
