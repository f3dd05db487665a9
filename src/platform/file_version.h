// Reads the file-version text of a file: the VERSIONINFO resource's "FileVersion" on
// Windows, the TavikCan ELF version note elsewhere. Empty when absent or unreadable.
#pragma once

#include <string>

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

std::string ReadFileVersionText(const std::string& path);

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
