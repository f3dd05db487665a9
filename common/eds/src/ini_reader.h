#pragma once

// The INI layer of the reader: libinih splits the text into sections and keys; this
// layer feeds it line by line so that every section, key and bad line has its line
// number, and keeps the keys by lower-case name.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/eds/eds_file.h"

namespace tavikcan::eds {

struct IniKey {
    std::string name;  // as written
    std::string value;
    std::size_t line = 0;
};

struct IniSection {
    std::string name;  // as written, without blanks around it
    std::size_t line = 0;
    std::map<std::string, IniKey> keys;  // by lower-case name

    const IniKey* Find(std::string_view lower_name) const;
};

struct IniDocument {
    std::vector<IniSection> sections;  // in file order; a repeated section joins the first
    std::map<std::string, std::size_t> by_name;  // lower-case name -> position
    std::size_t lines = 0;

    const IniSection* Find(std::string_view lower_name) const;
};

// Splits `text` (checked to be text already) into sections. Lines that are no INI
// lines, keys outside any section and repeated keys are reported to `warnings`.
// Raises EdsError when this build has no libinih.
IniDocument ReadIni(std::string_view text, EdsWarnings& warnings);

}  // namespace tavikcan::eds
