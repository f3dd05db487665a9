// `tavikcan sim`: the bridge simulator in the foreground, in this process, with the
// options of `tavikcan-sim` (one vocabulary: tavikcan/sim_cli/simulator_command_line.h).
#include "command.h"
#include "errors.h"
#include "tavikcan/sim_cli/simulator_command_line.h"
#include "tavikcan/sim_cli/simulator_program.h"

namespace tavikcan::tool {

namespace {

class SimCommand final : public Command {
  public:
    SimCommand() : Command("sim", "run the bridge simulator in the foreground") {}

    std::string Details() const override {
        return "The same simulator, with the same options, as the tavikcan-sim program: a "
               "socketcand bridge on loopback with simulated CANopen nodes, sending beacons to "
               "127.255.255.255. --port, --bus and --discovery-port may also come before "
               "`sim`.";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kNone; }
    // The simulator serves; of the common options only those it shares with its clients
    // apply. The others would mean a driver, a bridge or a library it does not use.
    unsigned UsedCommonOptions() const override {
        return kPortOption | kBusOption | kDiscoveryPortOption;
    }
    unsigned RefusedCommonOptions() const override { return ~UsedCommonOptions(); }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        app_ = &app;
        cli::AddSimulatorOptions(app, line_);
        app.footer(cli::SimulatorFaultHelp());
    }

    int Run(const CommonOptions& common) override {
        // Given before `sim`, they went to the common options; after it, to the simulator's
        // own, which win.
        if (common.port && app_->count("--port") == 0) {
            line_.options.port = *common.port;
        }
        if (common.bus && app_->count("--bus") == 0) {
            line_.options.bus_name = *common.bus;
        }
        if (common.discoveryPort && app_->count("--discovery-port") == 0 &&
            app_->count("--beacon-port") == 0) {
            line_.options.beacon_port = *common.discoveryPort;
        }
        return cli::RunSimulator(line_, "tavikcan sim");
    }

  private:
    CLI::App* app_ = nullptr;
    cli::SimulatorCommandLine line_;
};

}  // namespace

std::unique_ptr<Command> MakeSimCommand() {
    return std::make_unique<SimCommand>();
}

}  // namespace tavikcan::tool
