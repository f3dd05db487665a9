#include "tavikcan/eds/eds_reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ini_reader.h"
#include "model_builder.h"

namespace tavikcan::eds {

namespace {

std::string AtLine(const std::string& origin, std::size_t line) {
    return "EDS " + origin + ", line " + std::to_string(line);
}

std::size_t LineOf(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        // LF, CR LF and a lone CR each end a line, as the INI layer counts them.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// Bytes no text file holds: NUL and the control characters other than blanks. (Bytes
// from 0x80 on are text in any 8-bit encoding; EDS files come in UTF-8 and ISO 8859-1.)
bool IsBinary(unsigned char c) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        return false;
    }
    return c < 0x20 || c == 0x7F;
}

// Refuses what is no text at all, naming the line of the first byte that shows it.
void CheckText(std::string_view text, const std::string& origin) {
    if (text.empty()) {
        throw EdsError(AtLine(origin, 1) + ": the file is empty", 1);
    }
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        throw EdsError(
            AtLine(origin, 1) + ": UTF-16 text; an EDS file is 8-bit text (save it as UTF-8)", 1);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsBinary(c)) {
            const std::size_t line = LineOf(text, i);
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", c);
            throw EdsError(AtLine(origin, line) + ": binary content (byte " + byte +
                               (c == 0 ? ", NUL" : "") + "), not an EDS text file",
                           line);
        }
    }
}

// The path as UTF-8 for messages. path::string() converts to the Windows code page
// there, which cannot hold every name (and then throws).
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Opens by the path's native form: on Windows the UTF-16 name, since the narrow fopen
// takes the code page and fails on a name outside it.
std::FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

EdsFile ParseEdsText(std::string_view text, const std::string& origin) {
    // DOS files may end with Ctrl-Z; a UTF-8 byte order mark is no content.
    while (!text.empty() && text.back() == '\x1A') {
        text.remove_suffix(1);
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    CheckText(text, origin);
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
    throw EdsError("cannot read EDS " + origin +
                       ": this build has no EDS reader (libinih missing for the target)",
                   0);
#else
    EdsFile file;
    file.origin = origin;
    const IniDocument document = ReadIni(text, file.warnings);
    const std::size_t sections = BuildModel(document, file);
    const std::size_t end = std::max<std::size_t>(document.lines, 1);
    if (sections == 0) {
        throw EdsError(AtLine(origin, end) +
                           " (end of file): no object section ([1000], [1018sub1], ...); "
                           "not an EDS file",
                       end);
    }
    bool usable = false;
    for (const auto& [index, object] : file.objects) {
        usable = usable || !object.subs.empty();
    }
    if (!usable) {
        std::string why;
        if (!file.warnings.Empty()) {
            why = " (" + file.warnings.Kept().front().Describe() +
                  (file.warnings.Kept().size() + file.warnings.LeftOut() > 1 ? ", ..." : "") + ")";
        }
        throw EdsError("EDS " + origin + " holds no usable object" + why,
                       file.warnings.Empty() ? 0 : file.warnings.Kept().front().line);
    }
    return file;
#endif
}

EdsFile ReadEdsFile(const std::filesystem::path& path) {
    const std::string origin = "'" + PathText(path) + "'";
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw EdsError("cannot read EDS " + origin + ": no such file", 0);
    }
    if (error) {
        throw EdsError("cannot read EDS " + origin + ": " + error.message(), 0);
    }
    if (std::filesystem::is_directory(status)) {
        throw EdsError("cannot read EDS " + origin + ": it is a directory, not a file", 0);
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw EdsError("cannot read EDS " + origin + ": not a regular file", 0);
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw EdsError("cannot read EDS " + origin + ": " + error.message(), 0);
    }
    if (size > kMaxEdsFileSize) {
        throw EdsError("cannot read EDS " + origin + ": too large for an EDS file (" +
                           std::to_string(size) + " bytes)",
                       0);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
    if (!file) {
        const int code = errno;
        throw EdsError("cannot read EDS " + origin + ": " +
                           std::error_code(code, std::generic_category()).message(),
                       0);
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get())) {
        throw EdsError("cannot read EDS " + origin + ": read error", 0);
    }
    text.resize(got);  // the file may have shrunk since
    return ParseEdsText(text, origin);
}

}  // namespace tavikcan::eds
