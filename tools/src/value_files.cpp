#include "value_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "errors.h"
#include "tavikcan/cli/system_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tavikcan::tool {

namespace {

namespace fs = std::filesystem;

// ": No such file or directory", from errno as the failed call left it; "" if it left
// none.
std::string Reason(int error) {
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

[[noreturn]] void TooLarge(const std::string& what, std::uint64_t size) {
    throw ToolError(kExitFailure, what + " holds " + std::to_string(size) +
                                      " bytes, more than one SDO transfer carries (" +
                                      std::to_string(kLargestTransfer) + ")");
}

// Reads `read(buffer, size) -> bytes read` until it returns 0, the value growing as it
// comes: a pipe or a FIFO tells no size beforehand.
template <class ReadSome>
std::vector<std::uint8_t> ReadToEnd(const std::string& what, ReadSome read) {
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + kChunk);
        const std::size_t got = read(reinterpret_cast<char*>(bytes.data() + used), kChunk);
        bytes.resize(used + got);
        if (bytes.size() > kLargestTransfer) {
            TooLarge(what, bytes.size());
        }
        if (got == 0) {
            return bytes;
        }
    }
}

std::vector<std::uint8_t> ReadStandardInput() {
#ifdef _WIN32
    // Text mode would turn "\r\n" into "\n" and stop at a Ctrl-Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    auto bytes = ReadToEnd("standard input", [](char* buffer, std::size_t size) {
        return std::fread(buffer, 1, size, stdin);
    });
    if (std::ferror(stdin)) {
        throw ToolError(kExitFailure, "cannot read standard input" + Reason(errno));
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    if (path == kStandardStream) {
        return ReadStandardInput();
    }
    const fs::path file = cli::PathFromUtf8(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (fs::is_directory(status)) {
        throw ToolError(kExitFailure, "cannot read '" + path + "': it is a folder");
    }
    // A regular file tells its size: one larger than a transfer is refused unread.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(file, error);
        if (!error && size > kLargestTransfer) {
            TooLarge("'" + path + "'", size);
        }
    }
    errno = 0;
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw ToolError(kExitFailure, "cannot read '" + path + "'" + Reason(errno));
    }
    auto bytes = ReadToEnd("'" + path + "'", [&in](char* buffer, std::size_t size) {
        in.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(in.gcount());
    });
    if (in.bad()) {
        throw ToolError(kExitFailure, "cannot read '" + path + "'" + Reason(errno));
    }
    return bytes;
}

}  // namespace tavikcan::tool
