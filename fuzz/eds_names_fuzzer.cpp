// The tool's EDS/DCF reader (names and data types for `sdo`), fed the text of a file.
// Its entry point reads a path, so each input is written to a scratch file first.
//
// Checked: any text loads without an exception; it yields at most one entry per section;
// an entry found by its index is found again by its name.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "eds_names.h"

namespace {

using tavikcan::tool::EdsNames;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// One scratch file per fuzzing process, under TMPDIR (fuzz/run.sh points it at its own
// temporary folder).
class ScratchFile {
  public:
    ScratchFile() {
        const char* folder = std::getenv("TMPDIR");
        path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                "/eds_names_fuzzer_XXXXXX";
        const int fd = mkstemp(path_.data());
        Check(fd >= 0);
        close(fd);
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string& Write(std::string_view text) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        Check(file != nullptr);
        Check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
        Check(std::fclose(file) == 0);
        return path_;
    }

  private:
    std::string path_;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "[1018]" and "[1018sub2]" in their plain form: index and subindex.
bool PlainSection(std::string_view line, std::uint16_t& index, std::uint8_t& sub) {
    if (line.size() < 6 || line[0] != '[' || line.back() != ']') {
        return false;
    }
    const std::string body = Lower(std::string(line.substr(1, line.size() - 2)));
    const auto hex = [](std::string_view digits, unsigned long max, unsigned long& value) {
        if (digits.empty() || digits.size() > 4) {
            return false;
        }
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        value = std::stoul(std::string(digits), nullptr, 16);
        return value <= max;
    };
    unsigned long index_value = 0;
    unsigned long sub_value = 0;
    const std::size_t at = body.find("sub");
    if (body.size() < 4 || !hex(std::string_view(body).substr(0, 4), 0xFFFF, index_value) ||
        (at == std::string::npos ? body.size() != 4
                                 : (at != 4 || !hex(body.substr(at + 3), 0xFF, sub_value)))) {
        return false;
    }
    index = static_cast<std::uint16_t>(index_value);
    sub = static_cast<std::uint8_t>(sub_value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const EdsNames names = EdsNames::Load(scratch.Write(text));
    Check(names.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '[')));

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.remove_suffix(1);
        }
        std::uint16_t index = 0;
        std::uint8_t sub = 0;
        if (!PlainSection(line, index, sub)) {
            continue;
        }
        if (const auto entry = names.Find(index, sub); entry && !entry->name.empty()) {
            // Another entry may carry the same name; one of them is found.
            Check(names.FindByName(entry->name).has_value());
        }
    }
    return 0;
}
