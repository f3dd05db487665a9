/*
 * Works out what may replace the last word of a command line by replaying the words before it
 * against the CLI11 definitions, without running the parser. The replay keeps the chain of
 * commands entered, the number of argument words given to the innermost one, an option still
 * waiting for its value, and whether "--" was seen. That state decides whether the word at the
 * cursor is an option's value, an option name, a command or an argument. Candidates then pass one
 * prefix filter that drops duplicates, and a value without a fixed set of choices falls back to
 * file names.
 */
#include "tavikcan/cli/completion.h"

#include <cctype>
#include <climits>

#include "tavikcan/cli/choices.h"

namespace tavikcan::cli {

namespace {

// "-x", "--name", "--name=value"; "-" (standard input) and "-5" (a negative number) are
// values.
bool IsOptionWord(const std::string& word) {
    // The cast matters because isdigit is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

bool IsHidden(const CLI::Option& option) {
    return option.get_group().empty();
}

bool TakesValue(const CLI::Option& option) {
    // A flag expects zero items, so the word after it is not taken as its value.
    return option.get_items_expected_max() > 0;
}

// The named option `name` means on the command `path` leads to: the innermost command's
// own first, then those of the commands around it.
const CLI::Option* FindOption(const std::vector<const CLI::App*>& path, const std::string& name) {
    for (auto app = path.rbegin(); app != path.rend(); ++app) {
        for (const CLI::Option* option : (*app)->get_options()) {
            if (!option->get_positional() && option->check_name(name)) {
                return option;
            }
        }
    }
    return nullptr;
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& name) {
    // The empty filter lists every defined subcommand; without it CLI11 returns only those a parse
    // has selected.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name && !sub->get_disabled()) {
            return sub;
        }
    }
    return nullptr;
}

void AddMatching(std::vector<std::string>& out, const std::vector<std::string>& candidates,
                 const std::string& prefix, const std::string& typed) {
    for (const std::string& candidate : candidates) {
        const std::string word = prefix + candidate;
        // An empty `typed` matches every candidate, and a word shorter than `typed` matches none.
        if (word.compare(0, typed.size(), typed) == 0) {
            bool known = false;
            for (const std::string& earlier : out) {
                known = known || earlier == word;
            }
            if (!known) {
                out.push_back(word);
            }
        }
    }
}

// The values of `option` for the word `typed`, each after `prefix` ("--name=" or none).
Completion Values(const CLI::Option& option, const std::string& prefix, const std::string& typed) {
    Completion completion;
    const std::vector<std::string> choices = ChoicesOf(option);
    if (choices.empty()) {
        completion.files = true;
    } else {
        AddMatching(completion.words, choices, prefix, typed);
    }
    return completion;
}

// The positional argument of `app` that takes the word after `given` of its words.
const CLI::Option* PositionalAt(const CLI::App& app, std::size_t given) {
    std::size_t taken = 0;
    for (const CLI::Option* option : app.get_options()) {
        if (!option->get_positional()) {
            continue;
        }
        const int most = option->get_items_expected_max();
        // An unlimited argument counts as given + 1 words, so it takes any remaining position and
        // the sum cannot overflow. With a one-word argument before an unlimited one and given = 3,
        // the first ends at 1 and the second covers 3 < 1 + 4.
        const std::size_t count =
            most < 0 || most >= INT_MAX / 2 ? given + 1 : static_cast<std::size_t>(most);
        if (given < taken + count) {
            return option;
        }
        taken += count;
    }
    return nullptr;
}

}  // namespace

Completion Complete(const CLI::App& app, const std::vector<std::string>& words) {
    const std::string typed = words.empty() ? std::string() : words.back();
    std::vector<const CLI::App*> path{&app};
    std::size_t positionals = 0;  // the words of the innermost command's arguments
    const CLI::Option* pending = nullptr;
    bool onlyArguments = false;  // after "--"
    // Stops before the word at the cursor; writing i + 1 keeps an empty `words` from wrapping
    // around.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (pending != nullptr) {
            // The word after a value option is its value whatever it looks like, even "--" or a
            // command's name.
            pending = nullptr;
        } else if (!onlyArguments && word == "--") {
            onlyArguments = true;
        } else if (!onlyArguments && IsOptionWord(word)) {
            if (word.find('=') == std::string::npos) {
                const CLI::Option* option = FindOption(path, word);
                // Unknown options and flags leave nothing pending, so the next word is judged on
                // its own.
                pending = option != nullptr && TakesValue(*option) ? option : nullptr;
            }
        } else if (const CLI::App* sub = onlyArguments || positionals > 0
                                             ? nullptr
                                             : FindCommand(*path.back(), word)) {
            // The count needs no reset, since a command is only looked up while it is zero.
            path.push_back(sub);
        } else {
            ++positionals;
        }
    }
    if (pending != nullptr) {
        return Values(*pending, "", typed);
    }
    // A lone "-" is standard input as a value, but typed at the cursor starts an option.
    if (!onlyArguments && (IsOptionWord(typed) || typed == "-")) {
        if (const std::size_t equals = typed.find('='); equals != std::string::npos) {
            const std::string name = typed.substr(0, equals);
            const CLI::Option* option = FindOption(path, name);
            if (option == nullptr || !TakesValue(*option)) {
                return {};
            }
            // The whole typed word is compared with the prefix included: "--x=a" matches the
            // choice "abc" as "--x=abc".
            return Values(*option, name + "=", typed);
        }
        Completion completion;
        for (auto level = path.rbegin(); level != path.rend(); ++level) {
            for (const CLI::Option* option : (*level)->get_options()) {
                if (option->get_positional() || IsHidden(*option)) {
                    continue;
                }
                std::vector<std::string> names;
                for (const std::string& name : option->get_lnames()) {
                    names.push_back("--" + name);
                }
                for (const std::string& name : option->get_snames()) {
                    names.push_back("-" + name);
                }
                // A command's own option hides one of the same name around it.
                std::vector<std::string> free;
                for (const std::string& name : names) {
                    // The names carry their dashes because the lookup expects them as typed. An
                    // option can lose one name to an inner command and still be offered under
                    // another.
                    if (FindOption(path, name) == option) {
                        free.push_back(name);
                    }
                }
                AddMatching(completion.words, free, "", typed);
            }
        }
        return completion;
    }
    Completion completion;
    const CLI::App& innermost = *path.back();
    if (!onlyArguments && positionals == 0) {
        std::vector<std::string> names;
        for (const CLI::App* sub : innermost.get_subcommands({})) {
            // Commands without a group are not offered here, yet the replay above still enters
            // them when they are typed.
            if (!sub->get_disabled() && !sub->get_group().empty()) {
                names.push_back(sub->get_name());
            }
        }
        AddMatching(completion.words, names, "", typed);
    }
    if (const CLI::Option* argument = PositionalAt(innermost, positionals)) {
        const Completion values = Values(*argument, "", typed);
        AddMatching(completion.words, values.words, "", typed);
        // File names are left to the shell only when no command matched, so commands win where
        // both could stand.
        completion.files = values.files && completion.words.empty();
    }
    return completion;
}

}  // namespace tavikcan::cli
