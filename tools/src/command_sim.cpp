// `tavikcan sim`: the bridge simulator in the foreground, in this process.
#include <iostream>
#include <mutex>

#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "session.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan::tool {

int RunSim(const ParsedArguments& args) {
    if (!args.positionals.empty())
        throw UsageError("sim takes no arguments");
    // The simulator serves; of the common options only the ports apply, and port 0
    // (pick a free one) is allowed here.
    sim::SimulatorOptions options;
    if (auto text = args.Value("port"))
        options.port = static_cast<std::uint16_t>(ParseInteger(*text, 0, 65535, "port"));
    if (auto text = args.Value("discovery-port")) {
        options.beacon_port =
            static_cast<std::uint16_t>(ParseInteger(*text, 1, 65535, "discovery port"));
    }
    if (auto bus = args.Value("bus"))
        options.bus_name = *bus;
    if (auto text = args.Value("beacon-ms")) {
        options.beacon_interval =
            std::chrono::milliseconds(ParseInteger(*text, 0, 3600000, "beacon interval"));
    }
    options.log_frames = args.Has("log-frames");
    std::optional<std::chrono::milliseconds> duration;
    if (auto text = args.Value("duration")) {
        duration =
            std::chrono::milliseconds(1000 * ParseInteger(*text, 1, 86400 * 365, "duration"));
    }
    static std::mutex outputLock;
    options.log = [](std::string_view line) {
        std::lock_guard<std::mutex> guard(outputLock);
        std::cout << line << std::endl;
    };
    // EDS warnings on stderr too, where they stand out from the log on stdout.
    options.warning = [](std::string_view line) {
        std::lock_guard<std::mutex> guard(outputLock);
        std::cerr << "warning: " << line << std::endl;
    };

    struct NodeSpec {
        std::uint8_t id;
        std::string eds;
    };
    std::vector<NodeSpec> nodes;
    for (const auto& text : args.Values("node")) {
        auto colon = text.find(':');
        nodes.push_back({ParseNodeId(text.substr(0, colon)),
                         colon == std::string::npos ? "" : text.substr(colon + 1)});
    }
    if (nodes.empty())
        nodes = {{5, ""}, {6, ""}, {7, ""}};

    InstallInterruptHandler();
    try {
        sim::Simulator simulator(options);
        for (const auto& node : nodes) {
            if (node.eds.empty()) {
                simulator.AddDefaultNode(node.id);
            } else {
                simulator.AddEdsNode(node.id, node.eds);
            }
        }
        simulator.Start();
        {
            std::lock_guard<std::mutex> guard(outputLock);
            std::cout << "tavikcan sim: bridge listening on " << options.listen_host << ":"
                      << simulator.Port() << ", bus " << options.bus_name << ", beacons to UDP "
                      << options.beacon_host << ":" << options.beacon_port << ", nodes";
            for (const auto& node : nodes)
                std::cout << " " << int{node.id};
            std::cout << (duration ? "" : "; Ctrl-C ends it") << std::endl;
        }
        if (duration) {
            SleepUnlessInterrupted(*duration);
        } else {
            while (!SleepUnlessInterrupted(std::chrono::hours(1))) {
            }
        }
        simulator.Stop();
    } catch (const sim::SimulatorError& e) {
        throw ToolError(kExitUsage, std::string("simulator: ") + e.what());
    }
    std::lock_guard<std::mutex> guard(outputLock);
    std::cout << "tavikcan sim: stopped" << std::endl;
    return kExitOk;
}

}  // namespace tavikcan::tool
