#include "ini_text.h"

#include <cstdio>

#include "text.h"

namespace tavikcan::eds {

namespace {

// libinih reads a line into a buffer of INI_MAX_LINE = 200 bytes (its default, which
// Debian's build and scripts/mingw-inih.sh keep); ini_reader.cpp hands it a longer line
// cut to 198 bytes and its line end, and takes the value from the whole line, but the
// key's name and its '=' must be in what libinih sees.
constexpr std::size_t kLongestKeyName = 197;

// What the reader refuses as binary content, and what ends a line.
std::optional<std::string> ControlProblem(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            return std::string("holds a line break");
        }
        if ((byte < 0x20 && c != '\t' && c != '\v' && c != '\f') || byte == 0x7F) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return std::string("holds the control character ") + code + (byte == 0 ? " (NUL)" : "");
        }
    }
    return std::nullopt;
}

// A ';' after a blank starts an inline comment (libinih's rule, and ini_reader.cpp's for
// long lines).
bool HoldsComment(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ';' && IsBlank(text[i - 1])) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> TextProblem(std::string_view text) {
    if (auto problem = ControlProblem(text)) {
        return problem;
    }
    if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()))) {
        return std::string("begins or ends with a blank, which the reader drops");
    }
    if (HoldsComment(text)) {
        return std::string("holds a ';' after a blank, where a comment begins");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> IniValueProblem(std::string_view text) {
    return TextProblem(text);
}

std::optional<std::string> IniKeyNameProblem(std::string_view name) {
    if (name.empty()) {
        return std::string("is empty");
    }
    if (name.size() > kLongestKeyName) {
        return "is longer than " + std::to_string(kLongestKeyName) + " bytes";
    }
    if (name.find_first_of("=:") != std::string_view::npos) {
        return std::string("holds '=' or ':', which end a key's name");
    }
    if (name.front() == '[' || name.front() == ';' || name.front() == '#') {
        return std::string("begins with '[', ';' or '#'");
    }
    return TextProblem(name);
}

std::optional<std::string> IniSectionNameProblem(std::string_view name) {
    if (name.find(']') != std::string_view::npos) {
        return std::string("holds ']', which ends a section's name");
    }
    return TextProblem(name);
}

}  // namespace tavikcan::eds
