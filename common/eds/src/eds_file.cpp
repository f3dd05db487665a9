/*
 * Implements lookups and edits on the parsed file model, and the bounded list of warnings. Names
 * are compared without regard to case by linear search, while objects and sub-objects are found
 * through their ordered maps. Lookups return pointers into the model, so they last no longer than
 * the elements they point to.
 */
#include "tavikcan/eds/eds_file.h"

#include <algorithm>

#include "text.h"

namespace tavikcan::eds {

const char* AccessTypeName(AccessType access) {
    switch (access) {
        case AccessType::kReadOnly:
            return "ro";
        case AccessType::kWriteOnly:
            return "wo";
        case AccessType::kReadWrite:
            return "rw";
        case AccessType::kReadWriteRead:
            return "rwr";
        case AccessType::kReadWriteWrite:
            return "rww";
        case AccessType::kConst:
            return "const";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "?";
}

std::string EdsWarning::Describe() const {
    return line == 0 ? text : "line " + std::to_string(line) + ": " + text;
}

void EdsWarnings::Add(std::size_t line, std::string text) {
    // The limit goes by order of arrival: once the list is full, a new warning is merely counted,
    // even if its line comes before those kept.
    if (kept_.size() >= kMaxKept) {
        ++left_out_;
        return;
    }
    auto at = std::upper_bound(kept_.begin(), kept_.end(), line,
                               [](std::size_t l, const EdsWarning& w) { return l < w.line; });
    kept_.insert(at, EdsWarning{line, std::move(text)});
}

std::vector<std::string> EdsWarnings::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(kept_.size() + 1);
    for (const EdsWarning& warning : kept_) {
        lines.push_back(warning.Describe());
    }
    if (left_out_ > 0) {
        lines.push_back(std::to_string(left_out_) + " further warning" +
                        (left_out_ == 1 ? "" : "s") + " left out");
    }
    return lines;
}

const KeyText* SectionText::Find(std::string_view key) const {
    for (const KeyText& entry : keys) {
        if (EqualsIgnoringCase(entry.name, key)) {
            return &entry;
        }
    }
    return nullptr;
}

void SectionText::Set(std::string_view key, std::string value) {
    for (KeyText& entry : keys) {
        if (EqualsIgnoringCase(entry.name, key)) {
            // The existing spelling, position and line number stay as they were; if a key occurs
            // twice, the first is changed.
            entry.value = std::move(value);
            return;
        }
    }
    keys.push_back(KeyText{std::string(key), std::move(value), 0});
}

void SectionText::Remove(std::string_view key) {
    // Unlike Set, this affects every key of that name, duplicates included.
    std::erase_if(keys, [&](const KeyText& entry) { return EqualsIgnoringCase(entry.name, key); });
}

SectionText* EdsFile::FindSection(std::string_view name) {
    for (SectionText& section : other_sections) {
        if (EqualsIgnoringCase(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

const SectionText* EdsFile::FindSection(std::string_view name) const {
    // Casting away const is sound here because the other overload modifies nothing, and the result
    // is const again.
    return const_cast<EdsFile*>(this)->FindSection(name);
}

const Object* EdsFile::FindObject(std::uint16_t index) const {
    auto found = objects.find(index);
    return found == objects.end() ? nullptr : &found->second;
}

const SubObject* EdsFile::Find(std::uint16_t index, std::uint8_t subindex) const {
    const Object* object = FindObject(index);
    if (object == nullptr) {
        return nullptr;
    }
    auto found = object->subs.find(subindex);
    return found == object->subs.end() ? nullptr : &found->second;
}

std::string EdsFile::DisplayName(const SubObject& entry) const {
    const Object* object = FindObject(entry.index);
    // Without an object name the sub-object's own name is used, which avoids a leading dot.
    if (object == nullptr || !object->HasSubObjects() || object->parameter_name.empty()) {
        return entry.parameter_name;
    }
    return object->parameter_name + "." + entry.parameter_name;
}

std::vector<const SubObject*> EdsFile::FindByName(std::string_view name) const {
    name = Trim(name);
    std::vector<const SubObject*> found;
    // A blank name would otherwise match every entry whose own name is blank.
    if (name.empty()) {
        return found;
    }
    for (const auto& [index, object] : objects) {
        for (const auto& [subindex, entry] : object.subs) {
            // An entry matching both forms is added once. DisplayName looks the object up by
            // `entry.index`, so that field must agree with the map key.
            if (EqualsIgnoringCase(Trim(entry.parameter_name), name) ||
                (object.HasSubObjects() && EqualsIgnoringCase(DisplayName(entry), name))) {
                found.push_back(&entry);
            }
        }
    }
    return found;
}

}  // namespace tavikcan::eds
