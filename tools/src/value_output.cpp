// ValueOutput (value_files.h): the POSIX way with the system's calls, which tell a FIFO,
// a device and a socket from a file and keep a replaced file's mode and owner; the
// Windows way with ReplaceFileW, which keeps a replaced file's attributes and ACL.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "errors.h"
#include "tavikcan/cli/system_text.h"
#include "value_files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tavikcan::tool {

namespace {

namespace fs = std::filesystem;

// Links followed before the path counts as a loop (as the kernel's limit).
constexpr int kMostLinks = 40;

#ifdef _WIN32
// The system's text for a Windows error code, in UTF-8, without the final full stop.
std::string WindowsErrorText(DWORD code) {
    wchar_t text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
        --length;
    }
    if (length == 0) {
        return "error " + std::to_string(code);
    }
    return cli::PathToUtf8(fs::path(std::wstring(text, length)));
}
#endif

std::string Reason(const std::error_code& error) {
    if (!error) {
        return "unknown error";
    }
#ifdef _WIN32
    if (error.category() == std::system_category()) {
        return WindowsErrorText(static_cast<DWORD>(error.value()));
    }
#endif
    return error.message();
}

std::error_code LastError() {
#ifdef _WIN32
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

// "<path>.1a2b3c4d.part": beside the file and named after it, another name each call.
std::string TemporaryName(const std::string& path) {
    static std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    return path + suffix;
}

// What the UTF-8 `path` finally names, with every symbolic link on the way followed
// (relative links from the folder of the link); a dangling link gives the path it points
// to. The folders above are left as they are: the rename only needs the last name.
std::string FollowLinks(const std::string& path, std::error_code& error) {
    fs::path at = cli::PathFromUtf8(path);
    for (int followed = 0;; ++followed) {
        const fs::file_status status = fs::symlink_status(at, error);
        if (error || !fs::is_symlink(status)) {
            error.clear();  // a path where nothing is: the caller sees it
            return cli::PathToUtf8(at);
        }
        if (followed == kMostLinks) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return {};
        }
        const fs::path points = fs::read_symlink(at, error);
        if (error) {
            return {};
        }
        at = points.is_absolute() ? points : at.parent_path() / points;
    }
}

#ifndef _WIN32

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Writes all of `bytes` to `fd`; false with errno on a failure.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A Unix socket is written by connecting to it: a stream socket, or one datagram for a
// datagram socket.
std::error_code WriteToSocket(const std::string& path, std::span<const std::uint8_t> bytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        Descriptor socket{::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)};
        if (socket.fd < 0) {
            return LastError();
        }
        if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            if (errno == EPROTOTYPE && type == SOCK_STREAM) {
                continue;
            }
            return LastError();
        }
        if (type == SOCK_DGRAM) {
            const ssize_t sent = ::send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            return sent == static_cast<ssize_t>(bytes.size()) ? std::error_code() : LastError();
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(socket.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR) {
                return LastError();
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return {};
    }
    return std::make_error_code(std::errc::protocol_not_supported);
}

std::error_code WriteDirectly(const std::string& path, std::span<const std::uint8_t> bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        return WriteToSocket(path, bytes);
    }
    // No O_CREAT: what is there is written, nothing is made in its place. A FIFO opens
    // once a reader opened it, as for any program writing into one.
    Descriptor out;
    do {
        out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (out.fd < 0 && errno == EINTR);
    if (out.fd < 0 || !WriteAll(out.fd, bytes)) {
        return LastError();
    }
    const int fd = out.fd;
    out.fd = -1;
    return ::close(fd) == 0 ? std::error_code() : LastError();
}

// Makes the temporary file beside `target` for writing: with `like`'s mode and owner
// (when the process may give it that owner; the set-id bits only then), else as a new
// file is made. Returns its descriptor and name; -1 with errno on a failure.
int MakeTemporary(const std::string& target, const struct stat* like, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = TemporaryName(target);
        // Owner-only until the mode is set: nobody else may open it meanwhile.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              like != nullptr ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return -1;
        }
        if (like != nullptr) {
            mode_t mode = like->st_mode & 07777;
            if (::fchown(fd, like->st_uid, like->st_gid) != 0) {
                mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // not ours to give
            }
            // As far as the file system keeps modes (FAT does not); where it refuses,
            // the file stays owner-only, never more open than it was.
            (void)::fchmod(fd, mode);
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes `bytes` to a temporary file and renames it over `target`; on a failure the
// temporary file is gone and `target` as it was.
std::error_code Replace(const std::string& target, std::span<const std::uint8_t> bytes) {
    struct stat info {};
    const bool exists = ::lstat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // Something else took the file's place while the value came: not replaced.
        return std::make_error_code(std::errc::file_exists);
    }
    std::string name;
    const int fd = MakeTemporary(target, exists ? &info : nullptr, name);
    if (fd < 0) {
        return LastError();
    }
    // Durable before the rename: after a crash the file is the old one or all new.
    bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    std::error_code error = written ? std::error_code() : LastError();
    if (::close(fd) != 0 && written) {
        written = false;
        error = LastError();
    }
    if (written && ::rename(name.c_str(), target.c_str()) != 0) {
        written = false;
        error = LastError();
    }
    if (!written) {
        ::unlink(name.c_str());
    }
    return error;
}

// Whether a replacement can be made: the temporary file made and removed again.
std::error_code ProbeReplace(const std::string& target) {
    std::string name;
    const int fd = MakeTemporary(target, nullptr, name);
    if (fd < 0) {
        return LastError();
    }
    ::close(fd);
    ::unlink(name.c_str());
    return {};
}

#else  // _WIN32

std::wstring Wide(const std::string& utf8) {
    return cli::PathFromUtf8(utf8).wstring();
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

bool WriteAll(HANDLE h, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
            return false;
        }
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);  // nothing taken: it would take nothing again
            return false;
        }
        done += n;
    }
    return true;
}

std::error_code WriteDirectly(const std::string& path, std::span<const std::uint8_t> bytes) {
    Handle out{CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (out.h == INVALID_HANDLE_VALUE || !WriteAll(out.h, bytes)) {
        return LastError();
    }
    return {};
}

// A temporary file beside `target`; INVALID_HANDLE_VALUE with the error left.
HANDLE MakeTemporary(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = TemporaryName(target);
        HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return h;
        }
    }
    return INVALID_HANDLE_VALUE;
}

std::error_code Replace(const std::string& target, std::span<const std::uint8_t> bytes) {
    std::string name;
    Handle temporary{MakeTemporary(target, name)};
    if (temporary.h == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    std::error_code error;
    if (!WriteAll(temporary.h, bytes) || !FlushFileBuffers(temporary.h)) {
        error = LastError();
    }
    CloseHandle(temporary.h);
    temporary.h = INVALID_HANDLE_VALUE;
    if (!error) {
        // Whole paths: Wine's ReplaceFileW fails on relative ones (ERROR_DIRECTORY).
        std::error_code ignored;
        const std::wstring from = fs::absolute(cli::PathFromUtf8(name), ignored).wstring();
        const std::wstring to = fs::absolute(cli::PathFromUtf8(target), ignored).wstring();
        // ReplaceFileW gives the new file the old one's attributes, ACL and creation
        // time; a new path has none to keep. The attributes are set again after it, for
        // the implementations that leave them out (Wine's).
        const DWORD attributes = GetFileAttributesW(to.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        const bool moved =
            exists ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                   : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        if (!moved) {
            error = LastError();
        } else if (exists) {
            constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
            const DWORD now = GetFileAttributesW(to.c_str());
            if (now != INVALID_FILE_ATTRIBUTES && (now & kKept) != (attributes & kKept)) {
                SetFileAttributesW(to.c_str(), (now & ~kKept) | (attributes & kKept));
            }
        }
    }
    if (error) {
        DeleteFileW(Wide(name).c_str());
    }
    return error;
}

std::error_code ProbeReplace(const std::string& target) {
    std::string name;
    HANDLE h = MakeTemporary(target, name);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    CloseHandle(h);
    DeleteFileW(Wide(name).c_str());
    return {};
}

#endif

}  // namespace

ValueOutput::ValueOutput(std::string path) : path_(std::move(path)) {
    if (path_ == kStandardStream) {
        kind_ = Kind::kStandardOutput;
        return;
    }
    std::error_code error;
    target_ = FollowLinks(path_, error);
    if (error) {
        Fail(Reason(error));
    }
#ifndef _WIN32
    struct stat info {};
    if (::stat(target_.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            Fail(Reason(LastError()));
        }
        kind_ = Kind::kReplace;  // a new file
    } else if (S_ISDIR(info.st_mode)) {
        Fail("it is a folder");
    } else if (S_ISREG(info.st_mode)) {
        kind_ = Kind::kReplace;
        // The rename would need only the folder's permission: a file its owner made
        // read-only is not replaced behind their back.
        if (::access(target_.c_str(), W_OK) != 0) {
            Fail(Reason(LastError()));
        }
    } else {
        // A FIFO, a device, a socket: opening a FIFO to probe it would wait for a reader
        // and hand it an end of file; the rights tell enough.
        kind_ = Kind::kDirect;
        if (::access(target_.c_str(), W_OK) != 0) {
            Fail(Reason(LastError()));
        }
        return;
    }
#else
    const std::wstring wide = Wide(target_);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD reason = GetLastError();
        // "NUL", "COM1": devices have no attributes to read, but a handle tells them.
        Handle device{CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr)};
        if (device.h != INVALID_HANDLE_VALUE && GetFileType(device.h) != FILE_TYPE_DISK) {
            kind_ = Kind::kDirect;
            return;
        }
        if (reason != ERROR_FILE_NOT_FOUND && reason != ERROR_PATH_NOT_FOUND) {
            Fail(Reason({static_cast<int>(reason), std::system_category()}));
        }
        kind_ = Kind::kReplace;  // a new file; a missing folder fails the probe below
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Fail("it is a folder");
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Fail("it is read-only");
    } else {
        Handle file{CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr)};
        kind_ = file.h != INVALID_HANDLE_VALUE && GetFileType(file.h) != FILE_TYPE_DISK
                    ? Kind::kDirect
                    : Kind::kReplace;
        if (kind_ == Kind::kDirect) {
            return;
        }
    }
#endif
    if (const std::error_code probe = ProbeReplace(target_)) {
        Fail(Reason(probe));
    }
}

void ValueOutput::Commit(std::span<const std::uint8_t> bytes) {
    if (kind_ == Kind::kStandardOutput) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);  // no "\n" -> "\r\n"
#endif
        std::fflush(stdout);
        errno = 0;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                             std::fflush(stdout) == 0;
        if (!written) {
            Fail(Reason(std::error_code(errno, std::generic_category())));
        }
        return;
    }
    const std::error_code error =
        kind_ == Kind::kDirect ? WriteDirectly(target_, bytes) : Replace(target_, bytes);
    if (error) {
        Fail(Reason(error));
    }
}

void ValueOutput::Fail(const std::string& reason) const {
    const std::string where =
        kind_ == Kind::kStandardOutput ? "standard output" : "'" + path_ + "'";
    throw ToolError(kExitFailure, "cannot write " + where + ": " + reason);
}

}  // namespace tavikcan::tool
