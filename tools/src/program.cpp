/*
 * Builds the tool's command line, parses it and runs the command chosen. Main lets each command
 * define its options on a CLI11 subcommand of its own, then adds the footers of the help and the
 * notes of the manual page. Hidden commands, an empty command line, help and --version end the run
 * early; otherwise the common options given are checked against the command, and its Run gives the
 * exit code. Common options are bits: a command states which it uses and which it refuses, and
 * help, manual page and checks all follow from that.
 */
#include "program.h"

#include <iostream>

#include "command.h"
#include "errors.h"
#include "tavikcan/cli/exit_codes.h"
#include "tavikcan/cli/hidden_commands.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/cli/options.h"
#include "version.h"

namespace tavikcan::tool {

namespace {

// The help and CheckCommonOptions walk this list, so a common option missing here would be neither
// listed nor checked. Its order is the order in the help.
constexpr CommonOption kEveryCommonOption[] = {kDriverOption, kBridgeOption,        kPortOption,
                                               kBusOption,    kDiscoveryPortOption, kTimeoutOption,
                                               kTraceOption,  kJsonOption};

std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeDemoCommand());
    commands.push_back(MakeScanCommand());
    commands.push_back(MakeNodesCommand());
    commands.push_back(MakeSdoCommand());
    commands.push_back(MakeNmtCommand());
    commands.push_back(MakePdoCommand());
    commands.push_back(MakeDcfCommand());
    commands.push_back(MakeMonitorCommand());
    commands.push_back(MakeSyncCommand());
    commands.push_back(MakeLssCommand());
    commands.push_back(MakeNetworkCommand());
    commands.push_back(MakeBootCommand());
    // --- web: `tavikcan web`
    commands.push_back(MakeWebCommand());
    // --- end web
    commands.push_back(MakeSendCommand());
    commands.push_back(MakeReplayCommand());
    commands.push_back(MakeConvertCommand());
    commands.push_back(MakeSimCommand());
    commands.push_back(MakeInfoCommand());
    return commands;
}

std::string Description(const Command& command) {
    // The full stop is added here, so a command's summary must come without one.
    std::string text = command.Summary() + ".";
    if (const std::string details = command.Details(); !details.empty()) {
        text += "\n\n" + details;
    }
    switch (command.JsonMode()) {
        case JsonOutput::kNone:
            text += "\n\nThere is no JSON output (--json is refused).";
            break;
        case JsonOutput::kDocument:
            text += "\n\nWith --json, one JSON document on stdout.";
            break;
        case JsonOutput::kLines:
            text +=
                "\n\nWith --json, JSON Lines on stdout: one JSON object per line, as things "
                "happen.";
            break;
    }
    return text;
}

// The common options a command uses and does not define itself: those its help lists.
std::vector<const CLI::Option*> CommonOptionsOf(const CLI::App& program, const CLI::App& app,
                                                const Command& command) {
    std::vector<const CLI::Option*> options;
    for (CommonOption option : kEveryCommonOption) {
        // An option the command defines under the same name hides the common one, so the lookup
        // must return null instead of throwing. The lookup in `program` does throw, which means
        // AddCommonOptions has to have run before.
        if ((command.UsedCommonOptions() & option) != 0 &&
            app.get_option_no_throw(CommonOptionName(option)) == nullptr) {
            options.push_back(program.get_option(CommonOptionName(option)));
        }
    }
    return options;
}

// The common options a command's help lists.
std::string CommonOptionsHelp(const CLI::App& program, const CLI::App& app,
                              const Command& command) {
    std::string text;
    for (const CLI::Option* defined : CommonOptionsOf(program, app, command)) {
        std::string left = "  " + defined->get_name();
        // Flags have type size 0 and take no value, so no type name is shown for them.
        if (!defined->get_type_name().empty() && defined->get_type_size() != 0) {
            left += " " + defined->get_type_name();
        }
        constexpr std::size_t kColumn = 30;  // CLI11's column, so that both lists align
        // A left part of 30 characters or more keeps a line to itself. After the line break 30
        // blanks are added, so the description starts in the same column as the others: 34
        // characters become 35 with the break, then 65.
        if (left.size() >= kColumn) {
            left += "\n";
            left.resize(left.size() + kColumn, ' ');
        } else {
            left.resize(kColumn, ' ');
        }
        // The text wraps at 98 - 30 = 68 characters, so that it fits 98 with the indentation put
        // in below.
        std::string description = cli::WrapText(defined->get_description(), 98 - kColumn);
        for (std::size_t at = description.find('\n'); at != std::string::npos;
             at = description.find('\n', at + 1)) {
            // Indents each line after the first. The blanks go behind the break just found and
            // contain none themselves, so searching on from `at + 1` meets each break once.
            description.insert(at + 1, kColumn, ' ');
        }
        text += left + description + "\n";
    }
    // Without options there is no heading either, and the empty result tells Main to leave out the
    // blank line after it.
    return text.empty() ? text : std::string(kCommonOptionsGroup) + ":\n" + text;
}

// What the manual page says after a command's options: the words of its own footer, and
// the common options it uses by name (the page lists them once, under OPTIONS).
std::string ManualPageNotes(const std::string& own, const std::vector<const CLI::Option*>& used) {
    std::string names;
    for (const CLI::Option* option : used) {
        names += (names.empty() ? "" : ", ") + option->get_name();
    }
    std::string notes = own;
    if (!names.empty()) {
        notes += (notes.empty() ? "" : "\n\n") + std::string("Common options it uses: ") + names +
                 " (see OPTIONS).";
    }
    return notes;
}

// A common option the command does not use: refused where it would mean something
// else, a warning where it only has no effect.
void CheckCommonOptions(const CommonOptions& common, const Command& command) {
    const std::string name = "`tavikcan " + command.Name() + "`";
    if (common.json && command.JsonMode() == JsonOutput::kNone) {
        throw UsageError(name + " has no JSON output (--json)");
    }
    // What was given but is not used: with the bits 0110 given and 0010 used, 0100 remains.
    const unsigned unused = GivenCommonOptions(common) & ~command.UsedCommonOptions();
    // Refusals get a loop of their own before the warnings, so a command line that ends in an
    // error prints no warnings first.
    for (CommonOption option : kEveryCommonOption) {
        if ((unused & option & command.RefusedCommonOptions()) != 0) {
            throw UsageError(name + " does not take " + CommonOptionName(option));
        }
    }
    for (CommonOption option : kEveryCommonOption) {
        if ((unused & option) != 0) {
            cli::PrintWarning("tavikcan",
                              std::string(CommonOptionName(option)) + " has no effect on " + name);
        }
    }
}

std::string MainFooter() {
    return "`tavikcan COMMAND --help` shows a command's own options. The common options may "
           "come before or after the command.\n\n" +
           cli::NumberRule() + "\n\nExit codes:\n" + cli::ExitCodeTable() +
           "Interrupting monitor, sync, send, replay or sim with Ctrl-C ends them normally (exit "
           "0); "
           "interrupting an SDO transfer aborts it towards the node and exits 130.";
}

const char* kDescription =
    "The command-line host of the tavikcan client library: CANopen devices behind a "
    "CAN-to-Ethernet bridge. Start with `tavikcan demo`.";

}  // namespace

// Runs one command line and returns the exit code; `args` come without the program's name.
// Exceptions raised during set-up, parsing or the command itself end in ReportCurrentException,
// which turns them into a message and an exit code. `json` is declared outside the try block
// because the handler needs it.
int Main(std::vector<std::string> args) {
    // Until the command line is parsed, --json anywhere asks for a JSON error.
    bool json = false;
    for (const auto& arg : args) {
        json = json || arg == "--json";
    }
    try {
        // `help sdo` becomes `sdo --help`, and `help` alone becomes `--help`.
        if (!args.empty() && args[0] == "help") {
            args.erase(args.begin());
            args.push_back("--help");
        }
        CLI::App app(kDescription, "tavikcan");
        auto formatter = std::make_shared<cli::HelpFormatter>();
        CommonOptions common;
        AddCommonOptions(app, common);
        bool version = false;
        cli::AddFlag(app, "--version", version,
                     "show the versions of the tool, the library and the driver");
        // Owns the commands, while `apps` holds plain pointers to them, so it has to live until
        // Run returns.
        auto commands = AllCommands();
        std::vector<std::pair<CLI::App*, Command*>> apps;
        for (auto& command : commands) {
            CLI::App* sub = app.add_subcommand(command->Name(), command->Summary());
            formatter->SetDescription(sub, Description(*command));
            command->Define(*sub, *formatter);
            apps.emplace_back(sub, command.get());
        }
        app.footer(MainFooter());
        cli::ApplyCommonSettings(app, formatter);
        // The manual page's words after each command's options, by command.
        std::vector<std::pair<const CLI::App*, std::string>> pageNotes;
        // A second loop, after Define has run for the commands: CommonOptionsOf must see the
        // options a command defines itself, and get_footer the words it has set.
        for (auto& [sub, command] : apps) {
            const std::string common = CommonOptionsHelp(app, *sub, *command);
            const std::string footer =
                (common.empty() ? "" : common + "\n") + "Exit codes: see `tavikcan --help`.";
            // After what the command says at its end itself (`sim`: the faults). Nested
            // commands (sdo read) show the same.
            const std::string own = sub->get_footer();
            // `own` is read before the footer is replaced, because the manual page needs the
            // command's words without the list of common options.
            sub->footer((own.empty() ? "" : own + "\n\n") + footer);
            const auto used = CommonOptionsOf(app, *sub, *command);
            pageNotes.emplace_back(sub, ManualPageNotes(own, used));
            // The empty filter makes CLI11 return all nested commands; the call without an
            // argument would return only those parsed, and nothing is parsed yet.
            for (CLI::App* nested : sub->get_subcommands({})) {
                nested->footer(footer);
                pageNotes.emplace_back(nested, ManualPageNotes("", used));
            }
        }
        cli::ManualPageInfo page;
        page.source = "TavikCan " TAVIKCAN_PROGRAM_VERSION;
        page.seeAlso = {"tavikcan-sim(1)"};
        // Finds the notes by the address of the subcommand; one without an entry, like the program
        // itself, keeps its footer. `pageNotes` is captured by reference and must outlive `page`.
        page.commandNotes = [&pageNotes](const CLI::App& command) {
            for (const auto& [owner, notes] : pageNotes) {
                if (owner == &command) {
                    return notes;
                }
            }
            return command.get_footer();
        };
        // Comes once the commands, footers and notes are complete, as they are what it is given,
        // and before the normal parsing.
        if (cli::ServeHiddenCommand(app, args, page)) {
            return kExitOk;
        }
        // Calling the tool with nothing shows the help but still counts as wrong usage in the exit
        // code.
        if (args.empty()) {
            std::cout << app.help() << std::flush;
            return kExitUsage;
        }
        if (cli::ParseOrHelp(app, args)) {
            return kExitOk;
        }
        // From here the parsed option counts; the scan above also matches a "--json" that is only
        // the value of another option.
        json = common.json;
        // Asked before a command is required, so `tavikcan --version` works alone.
        if (version) {
            return PrintVersion(common);
        }
        Command* selected = nullptr;
        for (auto& [sub, command] : apps) {
            if (sub->parsed()) {
                selected = command;
            }
        }
        if (selected == nullptr) {
            throw UsageError("no command given (`tavikcan --help` lists them)");
        }
        // Has to come before CheckCommonOptions, whose UsageError is reported according to `json`.
        if (common.json && selected->JsonMode() == JsonOutput::kNone) {
            json = false;  // the refusal is for people: this command has no JSON at all
        }
        CheckCommonOptions(common, *selected);
        // Tracing starts only after the checks, so a refused command line does not turn it on.
        if (common.trace) {
            EnableTrace();
        }
        return selected->Run(common);
    } catch (...) {
        return ReportCurrentException(json);
    }
}

}  // namespace tavikcan::tool
