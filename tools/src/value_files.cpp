/*
 * Reads a whole file into memory, and replaces a file by way of a temporary one. A FileReplacement
 * is made before the bytes are at hand, so that its constructor can try the folder, and Commit
 * writes them later under the same temporary name. Failures come out as ToolError, with the
 * system's reason where there is one.
 */
#include "value_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "errors.h"
#include "tavikcan/cli/system_text.h"

namespace tavikcan::tool {

namespace {

namespace fs = std::filesystem;

// ": No such file or directory", from errno as the failed call left it; "" if it left
// none.
std::string Reason(int error) {
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

std::string Reason(const std::error_code& error) {
    return error ? ": " + error.message() : std::string();
}

// "<path>.1a2b3c4d.part": beside the file, named after it, and not a name that exists.
std::string TemporaryName(const std::string& path) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        // A dot, 8 hex digits, ".part" and the terminator take 15 bytes.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        std::string name = path + suffix;
        std::error_code ignored;
        // exists also gives false on an error, so a folder that cannot be searched ends the loop
        // here, and the constructor's open reports it. The attempt limit keeps the loop finite.
        if (!fs::exists(cli::PathFromUtf8(name), ignored) || attempt >= 8) {
            return name;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    const fs::path file = cli::PathFromUtf8(path);
    std::error_code error;
    // Some systems let a folder be opened for reading, so it is refused before its size is asked
    // for.
    if (fs::is_directory(file, error)) {
        throw ToolError(kExitFailure, "cannot read '" + path + "': it is a folder");
    }
    // Cleared so that Reason does not show an error left by an earlier call.
    errno = 0;
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw ToolError(kExitFailure, "cannot read '" + path + "'" + Reason(errno));
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 where the stream cannot seek, as on a pipe.
    if (size < 0 || !in) {
        throw ToolError(kExitFailure, "cannot read '" + path + "': its size cannot be told");
    }
    if (static_cast<std::uint64_t>(size) > kLargestTransfer) {
        throw ToolError(kExitFailure, "'" + path + "' holds " + std::to_string(size) +
                                          " bytes, more than one SDO transfer carries (" +
                                          std::to_string(kLargestTransfer) + ")");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty()) {
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    // An empty file skips the read and passes with a count of 0; a file that shrank after its size
    // was taken fails here.
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        throw ToolError(kExitFailure, "cannot read '" + path + "'" + Reason(errno));
    }
    return bytes;
}

// temporary_ is built from the member path_, as the parameter has been moved from; this needs
// path_ to stay declared first.
FileReplacement::FileReplacement(std::string path)
    : path_(std::move(path)), temporary_(TemporaryName(path_)) {
    std::error_code error;
    if (fs::is_directory(cli::PathFromUtf8(path_), error)) {
        throw ToolError(kExitFailure, "cannot write '" + path_ + "': it is a folder");
    }
    errno = 0;
    const fs::path temporary = cli::PathFromUtf8(temporary_);
    std::ofstream probe(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    // Saved at once, before another call can change errno.
    const int reason = errno;
    if (!probe.is_open()) {
        throw ToolError(kExitFailure, "cannot write '" + path_ + "'" + Reason(reason));
    }
    // Closed before the removal, since Windows does not delete a file held open like this.
    probe.close();
    fs::remove(temporary, error);
}

void FileReplacement::Commit(std::span<const std::uint8_t> bytes) {
    const fs::path temporary = cli::PathFromUtf8(temporary_);
    errno = 0;
    std::ofstream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    int reason = errno;
    bool written = out.is_open();
    if (written && !bytes.empty()) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    if (written) {
        // Buffered bytes may reach the system only now, so a full disk can first show here; fail()
        // covers the write and the close.
        out.close();
        written = !out.fail();
        reason = written ? 0 : errno;
    }
    std::error_code error;
    if (!written) {
        fs::remove(temporary, error);
        throw ToolError(kExitFailure, "cannot write '" + path_ + "'" + Reason(reason));
    }
    // The rename replaces an existing file in one step: a reader sees the old file or the
    // new one, never a part.
    fs::rename(temporary, cli::PathFromUtf8(path_), error);
    // The removal gets its own error code, so that `error` still holds the rename's reason for the
    // message.
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ToolError(kExitFailure, "cannot write '" + path_ + "'" + Reason(error));
    }
}

}  // namespace tavikcan::tool
