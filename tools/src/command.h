// One command of the tool (`tavikcan scan`, `tavikcan sdo`, ...): its name and help, its
// own options and arguments, what it gives for --json, which common options it uses,
// and what it does.
//
// A command defines its options in Define, on its own CLI11 app, with the helpers of
// tavikcan/cli/options.h; the values land in members of the command. Run sees them
// after a parse that succeeded, with the common options (common_options.h) given before
// or after the command.
#pragma once

#include <memory>
#include <string>

#include "common_options.h"
#include "tavikcan/cli/command_line.h"

namespace tavikcan::tool {

// What --json gives.
enum class JsonOutput {
    kNone,      // no JSON: --json is refused
    kDocument,  // one JSON document on stdout
    kLines,     // JSON Lines: one JSON object per line, as things happen
};

class Command {
  public:
    Command(std::string name, std::string summary)
        : name_(std::move(name)), summary_(std::move(summary)) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string& Name() const { return name_; }
    // One line for the command list, no final full stop.
    const std::string& Summary() const { return summary_; }
    // More help text below the summary; may be empty.
    virtual std::string Details() const { return {}; }
    virtual JsonOutput JsonMode() const { return JsonOutput::kDocument; }
    // The common options the command uses (a set of CommonOption). Another one given
    // has no effect and gets a warning, or, when the command refuses it, a usage error.
    virtual unsigned UsedCommonOptions() const { return kAllCommonOptions; }
    // The common options the command refuses: those that would mean something else
    // here (`tavikcan sim` runs no driver, the demo its own bridge). --json is refused
    // when JsonMode() is kNone.
    virtual unsigned RefusedCommonOptions() const { return 0; }

    // Adds the command's options, arguments and subcommands to `app`, the command's own
    // CLI11 app. `help` takes usage lines the generated ones would not say well.
    virtual void Define(CLI::App& app, cli::HelpFormatter& help) = 0;
    // Runs the command after a parse that succeeded; returns the exit code (errors.h).
    // What it raises is reported by the caller.
    virtual int Run(const CommonOptions& common) = 0;

  private:
    std::string name_;
    std::string summary_;
};

// Every command, in the order of the help.
std::unique_ptr<Command> MakeDemoCommand();
std::unique_ptr<Command> MakeScanCommand();
std::unique_ptr<Command> MakeNodesCommand();
std::unique_ptr<Command> MakeSdoCommand();
std::unique_ptr<Command> MakeNmtCommand();
std::unique_ptr<Command> MakePdoCommand();
std::unique_ptr<Command> MakeDcfCommand();
std::unique_ptr<Command> MakeMonitorCommand();
std::unique_ptr<Command> MakeSyncCommand();
std::unique_ptr<Command> MakeSendCommand();
std::unique_ptr<Command> MakeReplayCommand();
std::unique_ptr<Command> MakeConvertCommand();
std::unique_ptr<Command> MakeSimCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeLssCommand();
std::unique_ptr<Command> MakeNetworkCommand();
std::unique_ptr<Command> MakeBootCommand();
// --- web: `tavikcan web`
std::unique_ptr<Command> MakeWebCommand();
// --- end web

}  // namespace tavikcan::tool
