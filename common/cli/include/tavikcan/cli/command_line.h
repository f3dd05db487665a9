// Parsing a program's command line with CLI11: help on every level, and the parser's
// refusals turned into one clear UsageError.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tavikcan::cli {

// CLI11's help layout, with texts wrapped to fit a terminal, usage lines of our own
// where the generated one would not say enough ("sdo read NODE INDEX[:SUB] [SUB]"), and
// a longer description in a command's own help than in the list of commands.
class HelpFormatter : public CLI::Formatter {
  public:
    // Commands, not "subcommands", in the help.
    HelpFormatter();

    // Sets the text after "Usage: <command path>" for `app`.
    void SetUsage(const CLI::App* app, std::string usage);
    // Sets what `app`'s own help says about it (the list of commands keeps the
    // description given to CLI11).
    void SetDescription(const CLI::App* app, std::string description);
    // What SetUsage and SetDescription set for `app`, unwrapped; empty when nothing was
    // set. The manual page (manual_page.h) takes them.
    std::string UsageOf(const CLI::App* app) const;
    std::string DescriptionOf(const CLI::App* app) const;

    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_option_desc(const CLI::Option* option) const override;

  private:
    std::vector<std::pair<const CLI::App*, std::string>> usages_;
    std::vector<std::pair<const CLI::App*, std::string>> descriptions_;
};

// `text` with line breaks between words so that no line is longer than `width` (a
// word longer than that stands alone); line breaks in `text` are kept.
std::string WrapText(const std::string& text, std::size_t width);

// Sets the settings every app and subcommand of the project shares: "-h, --help" with
// our text, options after the command may belong to a parent command (global options
// work before or after the command), one command per level, and `formatter`. Applied
// to `app` and to all its subcommands, at any depth.
void ApplyCommonSettings(CLI::App& app, const std::shared_ptr<HelpFormatter>& formatter);

// Parses `args` (without the program name). Returns true when a --help was served (the
// help of the command it was given to, on stdout): the program then ends with 0. A
// command line the parser refuses raises UsageError: "unknown option '--bogus'",
// "unknown command 'frob'", "`tavikcan sdo` needs one of: read, write", ...
bool ParseOrHelp(CLI::App& app, const std::vector<std::string>& args);

// The apps of the selected command, outermost first (`app` itself included).
std::vector<const CLI::App*> SelectedPath(const CLI::App& app);
// "tavikcan sdo read" for the selected path.
std::string SelectedName(const CLI::App& app);

}  // namespace tavikcan::cli
