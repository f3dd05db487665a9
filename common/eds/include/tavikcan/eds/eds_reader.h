#pragma once

// Reading EDS and DCF files (INI text, read with libinih) into an EdsFile. Lenient where
// files in the field differ (section and key names in any case, hex, octal and decimal
// numbers, $NODEID on either side, a DCF's ParameterValue beside DefaultValue); what it
// cannot use it skips with a warning naming the line. Thread-safe: no state is shared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavikcan/eds/eds_file.h"

namespace tavikcan::eds {

// A file that is no EDS file at all: it cannot be read, is a directory, is empty, holds
// binary data or no object. The message names the file and, where one applies, the line.
class EdsError : public std::runtime_error {
  public:
    EdsError(const std::string& message, std::size_t line)
        : std::runtime_error(message), line_(line) {}
    std::size_t Line() const noexcept { return line_; }  // 0 if no line applies

  private:
    std::size_t line_;
};

// Files larger than this are refused: no device description comes near it.
inline constexpr std::uintmax_t kMaxEdsFileSize = 16u * 1024u * 1024u;

EdsFile ReadEdsFile(const std::filesystem::path& path);
// The text of a file; `origin` names it in messages ("'device.eds'").
EdsFile ParseEdsText(std::string_view text, const std::string& origin);

}  // namespace tavikcan::eds
