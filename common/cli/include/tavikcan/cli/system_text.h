// Text that crosses into the operating system: the command line, file paths and the
// console. The programs hold all text in UTF-8; on Windows, where argv and narrow file
// names use the ANSI code page, these convert at the border so that non-ASCII
// arguments and paths come through unchanged. On POSIX systems they pass text through.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavikcan::cli {

// The arguments after the program's name, in UTF-8. On Windows they are taken from the
// wide command line (`argc`/`argv` only serve elsewhere).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The path named by UTF-8 `text`, and back; open files by the path, never by the
// narrow string, so that Windows takes the name as Unicode.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// On Windows, switches the console (if there is one) to UTF-8 output for the life of
// the process and restores its code page at exit. Call once, from main, before output.
void UseUtf8Console();

}  // namespace tavikcan::cli
