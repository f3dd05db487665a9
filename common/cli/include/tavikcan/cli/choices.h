// The fixed set of values an option or argument takes, kept on the CLI11 option itself, so
// that the shell's completion and the manual page read it from the definition that parses
// (tavikcan/cli/completion.h). The option's own check still decides what is accepted and
// says what is wrong: the set only tells the words a user may type.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tavikcan::cli {

// Records `values` as the words `option` takes. A value ending in '=' is the start of a
// longer word ("silent=" of a fault): completion leaves the cursor behind it. Returns
// `option`, for chaining.
CLI::Option* SetChoices(CLI::Option* option, std::vector<std::string> values);

// The words recorded for `option` by SetChoices; empty when it takes any text.
std::vector<std::string> ChoicesOf(const CLI::Option& option);

}  // namespace tavikcan::cli
