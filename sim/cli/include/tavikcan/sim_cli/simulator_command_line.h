// The simulator's command-line vocabulary, defined once for `tavikcan-sim` and
// `tavikcan sim`: the same option names, defaults, help texts and checks in both.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/sim/device_identity.h"
#include "tavikcan/sim/fault.h"
#include "tavikcan/sim/simulator_options.h"
#include "tavikcan/sim/unconfigured_nodes.h"

namespace CLI {
class App;
}

namespace tavikcan::cli {

struct SimulatorNodeSpec {
    std::uint8_t id = 0;
    std::string edsPath;  // empty: the built-in I/O device
};

// The nodes a simulator started without --node has.
inline constexpr std::uint8_t kDefaultSimulatorNodes[] = {5, 6, 7};

struct SimulatorCommandLine {
    sim::SimulatorOptions options;         // the simulator's own defaults until an option is given
    std::vector<SimulatorNodeSpec> nodes;  // as given; empty: kDefaultSimulatorNodes
    bool log = false;                      // --log: events and every frame on stderr
    std::optional<std::chrono::milliseconds> duration;  // --duration; none: until interrupted
    // --fault FAULT, in the order given: carried out once the simulator runs.
    std::vector<sim::Fault> faults;
    std::optional<std::string> replay;        // --replay FILE: a trace played into the bus
    std::optional<std::string> replayFormat;  // --replay-format: log, asc or trc
    bool replayLoop = false;                  // --replay-loop
    // LSS: --unconfigured N and --node unconfigured:EDS[:SERIAL] (--lss-store FILE is
    // options.lss_store).
    sim::UnconfiguredNodes unconfigured;
    // --identity N:KEY=VALUE[,...]: nodes that say they are something else (device type,
    // vendor, product, revision, serial), one entry per node.
    std::vector<sim::NodeIdentityText> identities;
    // --operational N: nodes that are operational from the start.
    std::vector<std::uint8_t> operational;

    // The nodes to start: those given, else the default ones (none with a replay, whose
    // trace brings the nodes' frames, nor with unconfigured nodes).
    std::vector<SimulatorNodeSpec> NodesToStart() const;
};

// Adds the simulator's options to `app`; parsed values land in `line`, which must
// outlive the parse. The options are:
//   --port N, --listen ADDRESS, --bus NAME, --name NAME, --mac MAC, --node ID[:EDS]
//   (repeatable), --beacon-interval MS, --discovery-port N, --beacon-target ADDRESS,
//   --bitrate RATE, --open-timeout MS, --no-error-frames, --log, --duration S,
//   --fault FAULT (repeatable)
//   --replay FILE, --replay-format FORMAT, --replay-loop
//   --unconfigured N, --node unconfigured:EDS[:SERIAL], --lss-store FILE
//   --identity N:KEY=VALUE[,KEY=VALUE...] (repeatable), --operational N (repeatable)
// and, hidden, the older spellings --beacon-ms, --beacon-port and --log-frames.
void AddSimulatorOptions(CLI::App& app, SimulatorCommandLine& line);

// What --fault takes and `< fault FAULT >` does, for the programs' help.
std::string SimulatorFaultHelp();

// A bit rate as --bitrate takes it: "125000", "125k", "1M" (10k to 1M bit/s, one the
// timed bus can keep), or "0" for an untimed bus. UsageError otherwise.
std::uint32_t ParseBitRate(const std::string& text);

}  // namespace tavikcan::cli
