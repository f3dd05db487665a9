// The EDS/DCF reader (tavikcan_eds) as the tool's `sdo --eds` uses it, fed the text of a
// file: the entries it finds and their names.
//
// Checked: any text is read or refused with EdsError, nothing else; an entry of its own
// section comes from one section (at most one such entry per section); every entry is found
// again by its index and by its name, in both forms; warnings come in line order, at most
// EdsWarnings::kMaxKept of them, on lines of the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavikcan/eds/eds_reader.h"

namespace {

using namespace tavikcan::eds;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Lists(const std::vector<const SubObject*>& found, const SubObject* entry) {
    return std::find(found.begin(), found.end(), entry) != found.end();
}

bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    EdsFile file;
    try {
        file = ParseEdsText(text, "'fuzz input'");
    } catch (const EdsError&) {
        return 0;  // refused with a message: fine
    }
    // Every line ending counts, and a last line without one.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                                       std::count(text.begin(), text.end(), '\r')) +
                              1;
    const auto sections = static_cast<std::size_t>(std::count(text.begin(), text.end(), '['));
    std::size_t own_sections = 0;
    for (const auto& [index, object] : file.objects) {
        Check(object.index == index && object.line >= 1 && object.line <= lines);
        if (object.compact_sub_obj == 0) {
            own_sections += object.subs.size();
        } else {
            Check(object.subs.size() <= object.compact_sub_obj + 1u);
        }
        for (const auto& [subindex, entry] : object.subs) {
            Check(entry.index == index && entry.subindex == subindex);
            Check(file.Find(index, subindex) == &entry);
            Check(entry.line >= 1 && entry.line <= lines);
            if (!Blank(entry.parameter_name)) {
                // Another entry may carry the same name; this one is among those found.
                Check(Lists(file.FindByName(entry.parameter_name), &entry));
                Check(Lists(file.FindByName(file.DisplayName(entry)), &entry));
            }
        }
    }
    Check(own_sections <= sections);
    const auto& warnings = file.warnings.Kept();
    Check(warnings.size() <= EdsWarnings::kMaxKept);
    Check(file.warnings.LeftOut() == 0 || warnings.size() == EdsWarnings::kMaxKept);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        Check(warnings[i].line <= lines);
        Check(i == 0 || warnings[i - 1].line <= warnings[i].line);
    }
    return 0;
}
