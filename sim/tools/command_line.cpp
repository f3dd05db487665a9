#include "command_line.h"

#include <memory>

#include "tavikcan/cli/command_line.h"
#include "tavikcan/cli/exit_codes.h"
#include "tavikcan/cli/hidden_commands.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::sim::tool {

namespace {

// The program's command line, its values landing in `result`.
std::unique_ptr<CLI::App> MakeApp(CommandLine& result) {
    auto made = std::make_unique<CLI::App>(
        "A socketcand-compatible CAN-to-Ethernet bridge with simulated CANopen nodes. It "
        "listens on loopback only and announces itself by a UDP beacon to loopback. The first "
        "line on stdout names the address and port; SIGINT (Ctrl-C) or SIGTERM ends it "
        "cleanly.",
        "tavikcan-sim");
    CLI::App& app = *made;
    cli::AddSimulatorOptions(app, result);
    cli::AddFlag(app, "--version", result.version, "show the program's version");
    // The simulator ends with 0 when interrupted or its --duration is over; it has no
    // driver, bridge or node of its own to fail.
    app.footer(cli::SimulatorFaultHelp() + "\n\n" + cli::NumberRule() + "\n\nExit codes:\n" +
               cli::ExitCodeTable({cli::kExitOk, cli::kExitFailure, cli::kExitUsage}));
    cli::ApplyCommonSettings(app, std::make_shared<cli::HelpFormatter>());
    return made;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    const auto app = MakeApp(result);
    result.help = cli::ParseOrHelp(*app, arguments);
    return result;
}

bool ServeHiddenCommand(const std::vector<std::string>& arguments, const std::string& version) {
    CommandLine unused;
    const auto app = MakeApp(unused);
    cli::ManualPageInfo page;
    page.source = "TavikCan " + version;
    page.seeAlso = {"tavikcan(1)"};
    return cli::ServeHiddenCommand(*app, arguments, page);
}

}  // namespace tavikcan::sim::tool
