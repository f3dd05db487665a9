/// \file
/// FileVersionInfo: the version record of a file, read from its VERSIONINFO resource
/// on Windows and from its TavikCan version note on ELF platforms.
#pragma once

#include <memory>
#include <string>

#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// The version record of a file: its VERSIONINFO resource on Windows, its TavikCan
/// version note (tavikcan/driver/version_note.h) on ELF platforms.
class TAVIKCAN_API FileVersionInfo {
  public:
    /// Reads the record of the file at `fileName` (UTF-8). Never raises: a file without
    /// version information, or one that cannot be read, gives an empty FileVersion.
    static std::shared_ptr<const FileVersionInfo> GetVersionInfo(const std::string& fileName);

    /// A record of `fileName` with the version text `fileVersion`.
    FileVersionInfo(std::string fileName, std::string fileVersion)
        : fileName_(std::move(fileName)), fileVersion_(std::move(fileVersion)) {}

    /// The full path the record was read from.
    const std::string& FileName() const noexcept { return fileName_; }
    /// The file-version text; empty when the file has none.
    const std::string& FileVersion() const noexcept { return fileVersion_; }

    /// "File: <path>\nFileVersion: <text>"
    std::string ToString() const;

  private:
    std::string fileName_;
    std::string fileVersion_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
