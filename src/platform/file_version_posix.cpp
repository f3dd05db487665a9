// Reads the TavikCan version note of an ELF file (see tavikcan/driver/version_note.h).
// The file is parsed defensively: every offset and size is checked against the file
// before it is used, so a damaged or hostile file yields an empty version, never a
// read outside the bytes read.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_version.h"
#include "tavikcan/driver/version_note.h"

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

namespace {

constexpr std::size_t kMaxFileSize = 256u * 1024u * 1024u;

bool InRange(std::uint64_t offset, std::uint64_t size, std::size_t total) {
    // Compares by subtraction because offset + size could wrap around in 64 bits. With total 100
    // and offset 96, a size of 4 passes and a size of 8 fails, as only 4 bytes remain.
    return offset <= total && size <= total - offset;
}

template <class T>
bool ReadAt(const std::vector<char>& file, std::uint64_t offset, T& out) {
    if (!InRange(offset, sizeof(T), file.size())) {
        return false;
    }
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

std::uint32_t Align4(std::uint32_t value) {
    // Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. Values above 0xFFFFFFFC wrap to 0,
    // so the raw size has to be compared with the remaining bytes as well.
    return (value + 3u) & ~3u;
}

// Walks the notes of one SHT_NOTE section; returns the version text or empty.
std::string FindVersionNote(const std::vector<char>& file, std::uint64_t offset,
                            std::uint64_t size) {
    if (!InRange(offset, size, file.size())) {
        return {};
    }
    const std::string owner = TAVIKCAN_VERSION_NOTE_OWNER;
    std::uint64_t position = offset;
    const std::uint64_t end = offset + size;
    // position never passes end, so this unsigned difference cannot wrap; 12 is the size of the
    // three header words.
    while (end - position >= 12) {
        std::uint32_t header[3];
        std::memcpy(header, file.data() + position, sizeof(header));
        const std::uint32_t nameSize = header[0];
        const std::uint32_t descSize = header[1];
        const std::uint32_t type = header[2];
        position += 12;
        if (nameSize > end - position || Align4(nameSize) > end - position) {
            return {};
        }
        const std::uint64_t namePos = position;
        position += Align4(nameSize);
        if (descSize > end - position) {
            return {};
        }
        const std::uint64_t descPos = position;
        // The last descriptor may lack its padding, so the step is capped: with descSize 5 and 6
        // bytes left it advances 6, not 8, and the loop ends.
        position += std::min<std::uint64_t>(Align4(descSize), end - position);
        const std::string name(file.data() + namePos, nameSize);
        // nameSize may count a terminating NUL, so c_str() is used to compare only up to the first
        // NUL.
        if (type == TAVIKCAN_VERSION_NOTE_TYPE && name.c_str() == owner) {
            std::string text(file.data() + descPos, descSize);
            return text.substr(0, text.find('\0'));
        }
    }
    return {};
}

template <class Ehdr, class Shdr>
std::string ReadElf(const std::vector<char>& file) {
    Ehdr header{};
    // The loop below steps by sizeof(Shdr), so a table with another entry size is refused.
    if (!ReadAt(file, 0, header) || header.e_shentsize != sizeof(Shdr)) {
        return {};
    }
    for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!ReadAt(file, header.e_shoff + std::uint64_t{i} * sizeof(Shdr), section)) {
            return {};
        }
        if (section.sh_type == SHT_NOTE) {
            std::string text = FindVersionNote(file, section.sh_offset, section.sh_size);
            // A file can hold several note sections; one without a matching note does not end the
            // search.
            if (!text.empty()) {
                return text;
            }
        }
    }
    return {};
}

}  // namespace

std::string ReadFileVersionText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length <= 0 || static_cast<std::uint64_t>(length) > kMaxFileSize) {
        return {};
    }
    in.seekg(0, std::ios::beg);
    std::vector<char> file(static_cast<std::size_t>(length));
    if (!in.read(file.data(), length)) {
        return {};
    }
    // The length check comes first, so the magic comparison and the EI_CLASS read below stay
    // inside the buffer.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return {};
    }
    switch (file[EI_CLASS]) {
        case ELFCLASS64:
            return ReadElf<Elf64_Ehdr, Elf64_Shdr>(file);
        case ELFCLASS32:
            return ReadElf<Elf32_Ehdr, Elf32_Shdr>(file);
        default:
            return {};
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
