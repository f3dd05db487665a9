#include "tavikcan/master/eds_names.h"

#include <filesystem>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/master_error.h"
#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

EdsNames EdsNames::Load(const std::string& path, std::ostream& warnings) {
    try {
        eds::EdsFile file =
            eds::ReadEdsFile(std::filesystem::path(std::u8string(path.begin(), path.end())));
        for (const std::string& line : file.warnings.Lines()) {
            warnings << "warning: EDS " << file.origin << ": " << line << "\n";
        }
        return EdsNames(std::move(file));
    } catch (const eds::EdsError& error) {
        throw MasterError(Failure::kBadFile, error.what());
    }
}

EdsEntry EdsNames::Entry(const eds::SubObject& entry) const {
    return {entry.index,     entry.subindex, file_.DisplayName(entry),
            entry.data_type, entry.access,   entry.pdo_mapping};
}

std::optional<EdsEntry> EdsNames::Find(std::uint16_t index, std::uint8_t subindex) const {
    const eds::SubObject* entry = file_.Find(index, subindex);
    if (entry == nullptr)
        return std::nullopt;
    return Entry(*entry);
}

std::optional<EdsEntry> EdsNames::FindByName(const std::string& name) const {
    const auto found = file_.FindByName(name);
    if (found.empty())
        return std::nullopt;
    if (found.size() == 1)
        return Entry(*found.front());
    std::string message =
        "'" + name + "' names " + std::to_string(found.size()) + " entries of the EDS file:";
    for (const eds::SubObject* entry : found) {
        const eds::Object* object = file_.FindObject(entry->index);
        message += "\n  " + Hex(entry->index, 4) + ":" + Hex(entry->subindex, 2) + "  " +
                   (object != nullptr && !object->parameter_name.empty() ? object->parameter_name
                                                                         : entry->parameter_name);
    }
    throw MasterError(Failure::kBadValue,
                      message + "\nname one of them as INDEX:SUB or as \"Object.Sub\"");
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
