// tavikcan-sim: the bridge simulator as a program.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/sim_cli/simulator_program.h"

int main(int argc, char** argv) {
    using namespace tavikcan;
    constexpr const char* kProgram = "tavikcan-sim";
    cli::UseUtf8Console();
    try {
        const std::vector<std::string> arguments = cli::Utf8Arguments(argc, argv);
        if (sim::tool::ServeHiddenCommand(arguments, TAVIKCAN_PROGRAM_VERSION)) {
            return cli::kExitOk;
        }
        const sim::tool::CommandLine line = sim::tool::ParseCommandLine(arguments);
        if (line.help) {
            return cli::kExitOk;
        }
        if (line.version) {
            std::cout << kProgram << " " << TAVIKCAN_PROGRAM_VERSION << std::endl;
            return cli::kExitOk;
        }
        return cli::RunSimulator(line, kProgram);
    } catch (const cli::UsageError& e) {
        cli::PrintError(kProgram, std::string(e.what()) + " (see --help)");
        return cli::kExitUsage;
    } catch (const cli::CommandError& e) {
        cli::PrintError(kProgram, e.what());
        return e.ExitCode();
    } catch (const std::exception& e) {
        cli::PrintError(kProgram, e.what());
        return cli::kExitFailure;
    }
}
