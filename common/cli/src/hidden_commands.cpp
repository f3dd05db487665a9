/*
 * Compares the first raw argument with two command names and, on a match, writes the manual page
 * or the completion to standard output. True means the command was answered, false that nothing
 * was written.
 */
#include "tavikcan/cli/hidden_commands.h"

#include <iostream>

#include "tavikcan/cli/completion.h"
#include "tavikcan/cli/errors.h"

namespace tavikcan::cli {

bool ServeHiddenCommand(const CLI::App& app, const std::vector<std::string>& args,
                        ManualPageInfo page) {
    if (args.empty()) {
        return false;
    }
    if (args[0] == kManualPageCommand) {
        if (args.size() > 2) {
            throw UsageError(std::string(kManualPageCommand) + " takes at most a date");
        }
        // The page is a copy, so without an argument the caller's date stands.
        if (args.size() == 2) {
            page.date = args[1];
        }
        std::cout << ManualPage(app, page) << std::flush;
        return true;
    }
    if (args[0] == kCompleteCommand) {
        const Completion completion =
            Complete(app, std::vector<std::string>(args.begin() + 1, args.end()));
        // The first line gives the kind of completion; the words follow, one per line.
        std::cout << (completion.files ? "files" : "words") << "\n";
        for (const std::string& word : completion.words) {
            std::cout << word << "\n";
        }
        std::cout << std::flush;
        return true;
    }
    return false;
}

}  // namespace tavikcan::cli
