/*
 * Pairs a library's path with the version text read from it, in a shared record that cannot be
 * changed; when the read fails, the version is empty and the path is still kept.
 */
#include "tavikcan/core/file_version_info.h"

#include "platform/file_version.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

std::shared_ptr<const FileVersionInfo> FileVersionInfo::GetVersionInfo(
    const std::string& fileName) {
    std::string version;
    try {
        version = platform::ReadFileVersionText(fileName);
    } catch (...) {
        // Unreadable version information is no reason to fail a load.
        version.clear();
    }
    return std::make_shared<const FileVersionInfo>(fileName, std::move(version));
}

std::string FileVersionInfo::ToString() const {
    return "File: " + fileName_ + "\nFileVersion: " + fileVersion_;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
