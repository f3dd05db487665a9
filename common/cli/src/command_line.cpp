#include "tavikcan/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "tavikcan/cli/errors.h"

namespace tavikcan::cli {

namespace {
// Help texts fit a terminal of 100 columns.
constexpr std::size_t kTextWidth = 98;
}  // namespace

HelpFormatter::HelpFormatter() {
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
}

void HelpFormatter::SetUsage(const CLI::App* app, std::string usage) {
    usages_.emplace_back(app, std::move(usage));
}

void HelpFormatter::SetDescription(const CLI::App* app, std::string description) {
    descriptions_.emplace_back(app, std::move(description));
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    for (const auto& [owner, description] : descriptions_) {
        if (owner == app) {
            return WrapText(description, kTextWidth) + "\n\n";
        }
    }
    const std::string description = app->get_description();
    return description.empty() ? std::string() : WrapText(description, kTextWidth) + "\n\n";
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    // Beside the option's name column (30 characters by default).
    return WrapText(CLI::Formatter::make_option_desc(option), kTextWidth - get_column_width());
}

std::string WrapText(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(" \n", start);
        const std::string word =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty()) {
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                out += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                out += ' ';
                ++lineLength;
            }
            out += word;
            lineLength += word.size();
        }
        if (end == std::string::npos) {
            break;
        }
        if (text[end] == '\n') {
            out += '\n';
            lineLength = 0;
        }
        start = end + 1;
    }
    return out;
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    for (const auto& [owner, usage] : usages_) {
        if (owner == app) {
            return get_label("Usage") + ": " + name + " " + usage + "\n";
        }
    }
    return CLI::Formatter::make_usage(app, std::move(name));
}

void ApplyCommonSettings(CLI::App& app, const std::shared_ptr<HelpFormatter>& formatter) {
    app.set_help_flag("-h,--help", "show this help");
    app.formatter(formatter);
    // Options the command does not know go to the command it belongs to: the program's
    // global options may come after the command.
    app.fallthrough();
    // At most one command per level: a word after the command is its argument, never a
    // second command ("sdo write 5 1008 sim" writes "sim").
    app.require_subcommand(0, 1);
    for (CLI::App* sub : app.get_subcommands({})) {
        ApplyCommonSettings(*sub, formatter);
    }
}

std::vector<const CLI::App*> SelectedPath(const CLI::App& app) {
    std::vector<const CLI::App*> path{&app};
    for (;;) {
        const auto selected = path.back()->get_subcommands();
        if (selected.empty()) {
            return path;
        }
        path.push_back(selected.front());
    }
}

std::string SelectedName(const CLI::App& app) {
    std::string name;
    for (const CLI::App* level : SelectedPath(app)) {
        name += (name.empty() ? "" : " ") + level->get_name();
    }
    return name;
}

namespace {

std::string CommandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

[[noreturn]] void RaiseExtras(const CLI::App& app, const CLI::ParseError& error) {
    // Words of the command line no option or argument took, in order, from every level.
    const std::vector<std::string> words = app.remaining(true);
    if (words.empty()) {
        throw UsageError(error.what());
    }
    const std::string& first = words.front();
    const auto path = SelectedPath(app);
    // "-5" is a (negative) number, not an option.
    const bool option =
        first.size() > 1 && first[0] == '-' && !std::isdigit(static_cast<unsigned char>(first[1]));
    if (option) {
        throw UsageError("unknown option '" + first.substr(0, first.find('=')) + "' for `" +
                         SelectedName(app) + "`");
    }
    const CLI::App& last = *path.back();
    if (!last.get_subcommands({}).empty()) {
        throw UsageError("unknown command '" + first + "'" +
                         (path.size() > 1 ? " for `" + SelectedName(app) + "`" : "") + " (one of " +
                         CommandNames(last) + ")");
    }
    throw UsageError("unexpected argument '" + first + "' for `" + SelectedName(app) + "`");
}

}  // namespace

bool ParseOrHelp(CLI::App& app, const std::vector<std::string>& args) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return true;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
        return true;
    } catch (const CLI::ExtrasError& e) {
        RaiseExtras(app, e);
    } catch (const CLI::ParseError& e) {
        // "log was given a disallowed flag override": a value for a flag.
        const std::string text = e.what();
        const std::string flagValue = " was given a disallowed flag override";
        if (text.size() > flagValue.size() &&
            text.compare(text.size() - flagValue.size(), flagValue.size(), flagValue) == 0) {
            throw UsageError("--" + text.substr(0, text.size() - flagValue.size()) +
                             " takes no value");
        }
        // "--wait: 1 required MS missing": an option without its value.
        const std::string missing = " missing";
        const auto colon = text.find(": 1 required ");
        if (colon != std::string::npos && text.size() > missing.size() &&
            text.compare(text.size() - missing.size(), missing.size(), missing) == 0) {
            const std::size_t type = colon + std::string(": 1 required ").size();
            throw UsageError(text.substr(0, colon) + " needs a value (" +
                             text.substr(type, text.size() - missing.size() - type) + ")");
        }
        throw UsageError(text);
    }
    // Every level below the program itself that has commands needs one of them; the
    // program's own level is left to the caller (`tavikcan --version` has none).
    const auto path = SelectedPath(app);
    const CLI::App& last = *path.back();
    if (path.size() > 1 && !last.get_subcommands({}).empty()) {
        throw UsageError("`" + SelectedName(app) + "` needs one of: " + CommandNames(last));
    }
    return false;
}

}  // namespace tavikcan::cli
