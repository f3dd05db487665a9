#pragma once

// What one line of an EDS or DCF file can hold so that the reader (libinih, fed line by
// line by ini_reader.cpp) reads it back as written. An INI line has no escapes: a line
// break ends it, blanks around names and values are dropped, a ';' after a blank starts
// a comment, and the reader refuses control characters as binary content.

#include <optional>
#include <string>
#include <string_view>

namespace tavikcan::eds {

// Why `text` cannot be the value of a "Key=text" line that reads back as `text`; nullopt
// when it can. The empty text can (an empty value).
std::optional<std::string> IniValueProblem(std::string_view text);
// The same for the name of a key (never empty, no '=' or ':', nothing that makes the line
// a comment or a section header) and for the name of a section ("[name]": no ']').
std::optional<std::string> IniKeyNameProblem(std::string_view name);
std::optional<std::string> IniSectionNameProblem(std::string_view name);

}  // namespace tavikcan::eds
