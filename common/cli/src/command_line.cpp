#include "tavikcan/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <regex>
#include <vector>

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

std::string HelpFormatter::UsageOf(const CLI::App* app) const {
    for (const auto& [owner, usage] : usages_) {
        if (owner == app) {
            return usage;
        }
    }
    return {};
}

std::string HelpFormatter::DescriptionOf(const CLI::App* app) const {
    for (const auto& [owner, description] : descriptions_) {
        if (owner == app) {
            return description;
        }
    }
    return {};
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

[[noreturn]] void RaiseExtras(const CLI::App& app) {
    // Words of the command line no option or argument took, in order, from every level.
    const std::vector<std::string> words = app.remaining(true);
    if (words.empty()) {
        throw UsageError("unexpected argument for `" + SelectedName(app) + "`");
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

// "2 values" / "1 value".
std::string Values(const std::string& count) {
    return count + (count == "1" ? " value" : " values");
}

// What an option takes are values; what a command takes, arguments.
std::string Words(const std::string& name) {
    return !name.empty() && name[0] == '-' ? "values" : "arguments";
}

// The parser's refusal in the program's own words. CLI11 words its messages for
// programmers ("SUB: At Most 1 required but received 2"); each of its forms that our
// command lines can meet is said again here, and what names an option or an argument
// is kept.
std::string PlainWords(const CLI::App& app, const std::string& text) {
    const std::string command = "`" + SelectedName(app) + "`";
    struct Form {
        std::regex pattern;
        std::function<std::string(const std::smatch&)> words;
    };
    const std::vector<Form> forms{
        // A value given to a flag: "log was given a disallowed flag override".
        {std::regex("^-*(.+) was given a disallowed flag override$"),
         [](const std::smatch& m) { return "--" + m[1].str() + " takes no value"; }},
        // An option without its value: "--wait: 1 required MS missing".
        {std::regex("^(.+): 1 required (.*) missing$"),
         [](const std::smatch& m) {
             return m[1].str() + " needs a value" +
                    (m[2].length() != 0 ? " (" + m[2].str() + ")" : std::string());
         }},
        {std::regex("^(.+): ([0-9]+) required (.*) missing$"),
         [](const std::smatch& m) { return m[1].str() + " needs " + Values(m[2].str()); }},
        {std::regex("^(.+): At Most ([0-9]+) required but received ([0-9]+)$"),
         [&command](const std::smatch& m) {
             return "too many " + Words(m[1].str()) + " for " + m[1].str() + " of " + command +
                    " (at most " + m[2].str() + ", " + m[3].str() + " given)";
         }},
        {std::regex("^(.+): At least ([0-9]+) required but received ([0-9]+)$"),
         [&command](const std::smatch& m) {
             return "too few " + Words(m[1].str()) + " for " + m[1].str() + " of " + command +
                    " (at least " + m[2].str() + ", " + m[3].str() + " given)";
         }},
        {std::regex("^Expected (exactly|at least) ([0-9]+) arguments to (.+), got ([0-9]+)$"),
         [](const std::smatch& m) {
             return m[3].str() + " takes " + m[1].str() + " " + Values(m[2].str()) + ", " +
                    m[4].str() + (m[4].str() == "1" ? " was" : " were") + " given";
         }},
        {std::regex("^(.+) requires (.+)$"),
         [](const std::smatch& m) { return m[1].str() + " needs " + m[2].str() + " as well"; }},
        {std::regex("^(.+) excludes (.+)$"),
         [](const std::smatch& m) {
             return m[1].str() + " and " + m[2].str() + " exclude each other";
         }},
        {std::regex("^Could not convert: (.+) = (.*)$"),
         [](const std::smatch& m) { return "bad value '" + m[2].str() + "' for " + m[1].str(); }},
    };
    std::smatch match;
    for (const Form& form : forms) {
        if (std::regex_match(text, match, form.pattern)) {
            return form.words(match);
        }
    }
    // "NODE is required", "A subcommand is required".
    static const std::regex required("^(.+) is required$");
    if (std::regex_match(text, match, required)) {
        const std::string what = match[1].str();
        return command + " needs " + (what == "A subcommand" ? "a command" : what);
    }
    // Our own validators' refusals come as "NAME: words" and are kept as they are.
    static const std::regex validated("^[-A-Za-z0-9_]+: .+$");
    if (std::regex_match(text, validated) && text.find(" required") == std::string::npos) {
        return text;
    }
    return "bad command line for " + command + " (" + text + ")";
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
    } catch (const CLI::ExtrasError&) {
        RaiseExtras(app);
    } catch (const CLI::ParseError& e) {
        throw UsageError(PlainWords(app, e.what()));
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
