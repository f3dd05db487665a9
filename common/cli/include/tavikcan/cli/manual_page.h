// A program's manual page (roff, man(7)) written from the CLI11 definitions that make its
// --help: the same descriptions, usage lines, options, arguments and closing words, for
// the program and every command and nested command in it. The build runs the program to
// write it (hidden_commands.h), so the page never drifts from the help.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tavikcan::cli {

struct ManualPageInfo {
    std::string section = "1";
    std::string date;    // "2027-01-03"; empty: none
    std::string source;  // "TavikCan 1.0.0": what the page comes with
    std::string manual = "User Commands";
    std::vector<std::string> seeAlso;  // "tavikcan-sim(1)"
    // What a command's part says after its options; none: the command's --help footer.
    // A page shows the program's own options once, where a command's help repeats the
    // ones it uses.
    std::function<std::string(const CLI::App& command)> commandNotes;
};

// The page of `app`, the program's top-level app: NAME (the first sentence of its
// description), SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS (one subsection per command,
// nested ones under their full name), then its footer as NOTES and EXIT STATUS, and
// SEE ALSO. Lines of the texts indented by two spaces and a gap ("  --port N    TCP
// port") become tagged paragraphs; other indented lines (examples) stay as they are.
std::string ManualPage(const CLI::App& app, const ManualPageInfo& info);

}  // namespace tavikcan::cli
