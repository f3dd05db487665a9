// The words a program takes that are no command of its own and no help shows: the build
// and the shell call them, with the program's whole command line defined.
//
//   PROGRAM __manual-page [DATE]   its manual page (manual_page.h), roff on stdout
//   PROGRAM __complete WORD...     the completion of the last WORD (completion.h) on
//                                  stdout: "words" or "files" on the first line (files:
//                                  let the shell complete a file name), then one word per
//                                  line
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tavikcan/cli/manual_page.h"

namespace tavikcan::cli {

inline constexpr const char* kManualPageCommand = "__manual-page";
inline constexpr const char* kCompleteCommand = "__complete";

// Serves a hidden command when `args` (without the program name) start with one; returns
// whether it did. `page` is what the manual page says beyond the definitions; its date is
// the one given after __manual-page, if any.
bool ServeHiddenCommand(const CLI::App& app, const std::vector<std::string>& args,
                        ManualPageInfo page);

}  // namespace tavikcan::cli
