// The files of `sdo write --file` and `sdo read --file`: a whole file (or standard input)
// as one value, and the place a read value goes, chosen by what the path is: a regular
// file is replaced only once all of the value is written, and never anything else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavikcan::tool {

// Largest value one SDO transfer carries (the library's BufferSize is 32-bit signed).
inline constexpr std::uint64_t kLargestTransfer = 0x7FFFFFFF;

// The PATH that names standard input (write) or standard output (read).
inline constexpr const char* kStandardStream = "-";

// The whole file at the UTF-8 `path`, or all of standard input for "-", read to its end
// (a pipe or a FIFO too). ToolError (exit 1) naming the path and the system's reason when
// it cannot be read, is a folder, or holds more than kLargestTransfer.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Where a read value goes, decided when the command starts, by what the UTF-8 `path` is:
// - "-": standard output, in binary mode;
// - a regular file, or a path where nothing is: the bytes go to a temporary file beside
//   it (same folder, so that the rename stays on one file system), which replaces the
//   file once complete, with the old file's mode (and owner, where the process may set
//   it; on Windows its attributes); a reader sees the old file or the new one, never a
//   part;
// - a symbolic link: what it finally points to, as above; the link stays (a dangling link
//   gets its target made);
// - a FIFO, a device or a socket: written directly, opened only once the value is there
//   (opening a FIFO would wait for a reader and, closed again, hand it an end of file);
// - a folder: refused.
class ValueOutput {
  public:
    enum class Kind { kStandardOutput, kReplace, kDirect };

    // Checks at once that the value can be put there: for a replacement by making and
    // removing the temporary file, for a direct write by the access rights alone, so
    // that a long transfer does not run for a path that cannot be written. ToolError
    // (exit 1) naming the path and the reason otherwise.
    explicit ValueOutput(std::string path);

    Kind GetKind() const { return kind_; }

    // Puts `bytes` there. ToolError as above; a failed replacement leaves the file as it
    // was and no temporary file behind.
    void Commit(std::span<const std::uint8_t> bytes);

  private:
    [[noreturn]] void Fail(const std::string& reason) const;

    std::string path_;    // as the user gave it, for messages
    std::string target_;  // with symbolic links followed
    Kind kind_ = Kind::kReplace;
};

}  // namespace tavikcan::tool
