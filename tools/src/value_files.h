// The files of `sdo write --file` and `sdo read --file`: a whole file as one value, read
// in one piece, and a file that is replaced only once all of it is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavikcan::tool {

// Largest value one SDO transfer carries (the library's BufferSize is 32-bit signed).
inline constexpr std::uint64_t kLargestTransfer = 0x7FFFFFFF;

// The whole file at the UTF-8 `path`. ToolError (exit 1) naming the path and the system's
// reason when it cannot be read, or is larger than kLargestTransfer.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Writes the file at the UTF-8 `path` so that it never holds part of a value: the bytes go
// to a temporary file beside it (same folder, so that the rename stays on one file
// system), which replaces `path` once it is complete. On any failure the temporary file
// is removed and `path` is left as it was.
class FileReplacement {
  public:
    // Checks at once that a file can be made beside `path`, by making and removing the
    // temporary file, so that a long transfer does not run for a file that cannot be
    // written. ToolError (exit 1) naming the path and the reason otherwise.
    explicit FileReplacement(std::string path);

    // Puts `bytes` in place of the file at the path. ToolError as above.
    void Commit(std::span<const std::uint8_t> bytes);

  private:
    std::string path_;
    std::string temporary_;
};

}  // namespace tavikcan::tool
