// The concise DCF's bytes (concise_dcf.h): encoded, decoded with every inconsistency
// refused, and read from a file.
#include "tavikcan/master/concise_dcf.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "tavikcan/master/pdo_procedure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// Index, subindex and data size: what an entry holds besides its data.
constexpr std::size_t kEntryHead = 2 + 1 + 4;
// The smallest input that decodes is these 4 bytes holding 0, which gives an empty list.
constexpr std::size_t kCountSize = 4;

// Whether a count is beyond what an UNSIGNED32 holds; never where size_t is 32 bits wide.
bool BeyondUnsigned32(std::size_t count) {
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        return count > std::numeric_limits<std::uint32_t>::max();
    } else {
        return false;
    }
}

// Least significant byte first: 0x1018 with size 2 becomes 18 10. Bits of the value above `size`
// bytes are dropped silently, so EncodeConciseDcf checks counts and data sizes with
// BeyondUnsigned32 before they get here.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The caller makes sure that `at + size` lies within `bytes`; nothing is checked here. `size` is
// at most 4, as a shift by 32 or more is undefined for the 32-bit result. The bytes 18 10 read
// with size 2 give 0x1018.
std::uint32_t GetLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at,
                              std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// The text starts with "no concise DCF" so that ReadConciseDcfFile can put the file's name and
// "is" in front of it.
[[noreturn]] void Refuse(const std::string& why) {
    throw MasterError(Failure::kBadFile, "no concise DCF: " + why);
}

std::string Entries(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// u8string gives UTF-8 on each platform, whatever the native form of the path; its char8_t units
// are copied one by one because they do not convert to a std::string directly.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return "'" + std::string(text.begin(), text.end()) + "'";
}

// Opens by the path's native form: on Windows the UTF-16 name, which the narrow fopen
// would take in the code page.
std::FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

[[noreturn]] void CannotRead(const std::string& origin, const std::string& why) {
    throw MasterError(Failure::kBadFile, "cannot read concise DCF " + origin + ": " + why);
}

}  // namespace

// Sizes are checked in a first pass and bytes written in a second, so an entry that is too large
// throws before any output is built. Entries keep their order, and duplicates are written as often
// as they occur.
std::vector<std::uint8_t> EncodeConciseDcf(const std::vector<ConciseDcfEntry>& entries) {
    if (BeyondUnsigned32(entries.size())) {
        throw MasterError(Failure::kBadValue,
                          Entries(entries.size()) + " are more than a concise DCF counts");
    }
    // The exact final length, so the buffer is reserved once: two entries with 4 and 1 bytes of
    // data take 4 + (7 + 4) + (7 + 1) = 23 bytes.
    std::size_t size = kCountSize;
    for (const ConciseDcfEntry& entry : entries) {
        if (BeyondUnsigned32(entry.data.size())) {
            throw MasterError(Failure::kBadValue,
                              ObjectName(entry.index, entry.subindex) + " holds " +
                                  Bytes(entry.data.size()) +
                                  ", more than a concise DCF's data size counts");
        }
        size += kEntryHead + entry.data.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(size);
    PutLittleEndian(out, entries.size(), kCountSize);
    for (const ConciseDcfEntry& entry : entries) {
        PutLittleEndian(out, entry.index, 2);
        PutLittleEndian(out, entry.subindex, 1);
        PutLittleEndian(out, entry.data.size(), 4);
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

// Walks the bytes with `at` as the read position, which never passes the end: it moves over a head
// or over data only after the remaining length has been compared. Any mismatch throws through
// Refuse, so a returned list accounts for each byte of the input.
std::vector<ConciseDcfEntry> DecodeConciseDcf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kCountSize) {
        Refuse(Bytes(bytes.size()) + ", shorter than the number of entries (4 bytes)");
    }
    const std::uint32_t count = GetLittleEndian(bytes, 0, kCountSize);
    // Every entry takes at least its head: a count beyond that is refused before anything
    // is reserved for it.
    const std::size_t rest = bytes.size() - kCountSize;
    // With 18 bytes in all, 14 follow the count and hold at most 14 / 7 = 2 heads, so a count of 3
    // is refused.
    if (count > rest / kEntryHead) {
        Refuse("it counts " + Entries(count) + ", but its " + Bytes(rest) +
               " after the count hold at most " + Entries(rest / kEntryHead));
    }
    std::vector<ConciseDcfEntry> entries;
    entries.reserve(count);
    std::size_t at = kCountSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i + 1) + " of " + std::to_string(count);
        // The check of the count does not cover this: data of earlier entries may have used up the
        // room that later heads need.
        if (bytes.size() - at < kEntryHead) {
            Refuse(which + " at byte " + std::to_string(at) +
                   " is cut short: " + Bytes(bytes.size() - at) + " left of its 7-byte head");
        }
        ConciseDcfEntry entry;
        entry.index = static_cast<std::uint16_t>(GetLittleEndian(bytes, at, 2));
        entry.subindex = static_cast<std::uint8_t>(bytes[at + 2]);
        const std::uint32_t size = GetLittleEndian(bytes, at + 3, 4);
        at += kEntryHead;
        // Compared with what is left instead of adding `size` to `at`, since that sum could wrap
        // around where size_t is 32 bits wide. A size of 0 is accepted and gives an entry with
        // empty data.
        if (size > bytes.size() - at) {
            Refuse(which + " (" + ObjectName(entry.index, entry.subindex) + ") gives " +
                   Bytes(size) + " of data, but the file ends " + Bytes(bytes.size() - at) +
                   " after its head");
        }
        entry.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        entries.push_back(std::move(entry));
    }
    if (at != bytes.size()) {
        Refuse(Bytes(bytes.size() - at) + " after the last of its " + Entries(count) +
               " (at byte " + std::to_string(at) + ")");
    }
    return entries;
}

std::vector<ConciseDcfEntry> ReadConciseDcfFile(const std::filesystem::path& path) {
    const std::string origin = PathText(path);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Asked before `error`, because a missing file may set the error code too and would then get
    // the system's message instead of this one.
    if (status.type() == std::filesystem::file_type::not_found) {
        CannotRead(origin, "no such file");
    }
    if (error) {
        CannotRead(origin, error.message());
    }
    if (std::filesystem::is_directory(status)) {
        CannotRead(origin, "it is a directory, not a file");
    }
    if (!std::filesystem::is_regular_file(status)) {
        CannotRead(origin, "not a regular file");
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        CannotRead(origin, error.message());
    }
    // The limit holds before the buffer is allocated, since the file's size decides how much
    // memory is taken.
    if (size > kMaxConciseDcfFileSize) {
        CannotRead(origin, "too large for a concise DCF (" + Bytes(size) + ")");
    }
    // Closes the file on each way out, also when one of the calls below throws; the deleter is not
    // run for a null pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
    if (!file) {
        CannotRead(origin, std::error_code(errno, std::generic_category()).message());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) {
        CannotRead(origin, "read error");
    }
    // Bytes added to the file after its size was taken are not read. An empty file reaches the
    // decoder with 0 bytes and is refused there.
    bytes.resize(got);  // the file may have shrunk since
    try {
        return DecodeConciseDcf(bytes);
    } catch (const MasterError& refused) {
        // Rethrown with the file's name, which the decoder does not know: "'a.dcf' is no concise
        // DCF: ...".
        throw MasterError(Failure::kBadFile, origin + " is " + refused.what());
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
