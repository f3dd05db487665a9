/// \file
/// Names and data types of object-dictionary entries from an EDS (or DCF) file, read by the
/// project's one EDS reader (tavikcan/eds/), so that entries can be named instead of
/// numbered: "Identity object.Vendor-ID" for 0x1018:01. Immutable once loaded: const
/// calls are safe from any thread.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One entry of an EDS file, as the master library names and types it.
struct EdsEntry {
    std::uint16_t index = 0;     ///< the object's index
    std::uint8_t subindex = 0;   ///< the subindex (0 for a variable)
    std::string name;            ///< "Object.Sub" for a sub-object, else the ParameterName
    std::uint16_t dataType = 0;  ///< CANopen data type code
    eds::AccessType access = eds::AccessType::kReadOnly;  ///< access type as the file gives it
    bool pdoMapping = false;  ///< PDOMapping=1: the entry may go into a PDO
};

/// The entries of an EDS (or DCF) file by index and by name: how the master library turns
/// "Identity object.Vendor-ID" into 0x1018:01 and its data type.
class EdsNames {
  public:
    /// Reads `path` (UTF-8); MasterError (kBadFile) when it is no EDS file (unreadable, a
    /// directory, empty, binary, no object), naming the file and the line. What the reader
    /// skipped is written to `warnings`, one "warning: ..." line each.
    static EdsNames Load(const std::string& path, std::ostream& warnings = std::cerr);
    /// The names of a file read already.
    static EdsNames FromFile(eds::EdsFile file) { return EdsNames(std::move(file)); }

    /// The entry at `index`:`subindex`; nullopt if the file has none.
    std::optional<EdsEntry> Find(std::uint16_t index, std::uint8_t subindex) const;
    /// Case-insensitive match of the parameter name, or "Object.Sub" for a subentry;
    /// nullopt if no entry has the name. A name that several entries share raises
    /// MasterError (kBadValue) listing them as INDEX:SUB with their object names.
    std::optional<EdsEntry> FindByName(const std::string& name) const;

    /// The file as read: every object, its values, $NODEID forms.
    const eds::EdsFile& File() const { return file_; }

  private:
    explicit EdsNames(eds::EdsFile file) : file_(std::move(file)) {}
    EdsEntry Entry(const eds::SubObject& entry) const;

    eds::EdsFile file_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
