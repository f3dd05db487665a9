// Completion of a command line from the CLI11 definitions that parse it: the words the
// shell may put in place of the word under the cursor. The bash script of a program
// (completion.bash.in) asks the program itself (`PROGRAM __complete WORD...`), so that
// the commands, options and fixed values it offers are always those of the program it
// runs.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tavikcan::cli {

struct Completion {
    // The words that may replace the last one, in the order of the definitions.
    std::vector<std::string> words;
    // The word under the cursor is a value that takes any text (a file, a number): the
    // shell completes file names instead.
    bool files = false;
};

// Completes `words` (the command line after the program's name; the last one is the word
// under the cursor, perhaps empty) against `app`. A command's options include those of
// the commands around it (global options may come after the command); hidden options
// (no group) are never offered. "--name=VAL" completes the values of --name, each word
// given with its "--name=" so that it replaces the whole word.
Completion Complete(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace tavikcan::cli
