// How the programs speak on stderr: "PROGRAM: error: TEXT" and "PROGRAM: warning: TEXT",
// one line each, written whole even when other threads write too.
#pragma once

#include <string>
#include <string_view>

namespace tavikcan::cli {

void PrintError(std::string_view program, std::string_view text);
void PrintWarning(std::string_view program, std::string_view text);
// Writes `line` and a line break to stderr in one piece, under the lock the two above
// take, so that lines of different threads never mix.
void PrintErrorLine(std::string_view line);

}  // namespace tavikcan::cli
