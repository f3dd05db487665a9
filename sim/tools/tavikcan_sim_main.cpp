// tavikcan-sim: the bridge simulator as a program.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "command_line.h"
#include "tavikcan/sim/simulator.h"
#include "termination_signal.h"

namespace {

std::string TimeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavikcan::sim;
    tool::PrepareTerminationSignals();

    tool::CommandLine command_line;
    try {
        command_line = tool::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "tavikcan-sim: " << error.what() << "\n";
        return 2;
    }
    if (command_line.help) {
        std::cout << tool::UsageText();
        return 0;
    }

    // The simulator's log thread writes here; errors go to the same stream.
    if (command_line.log) {
        command_line.options.log = [](std::string_view line) {
            std::cerr << TimeOfDay() << " " << line << "\n";
        };
        command_line.options.log_frames = true;
    }
    // Warnings (objects of an EDS file skipped, say) are shown whether or not the log is
    // on; with --log they are in the log already.
    if (!command_line.log) {
        command_line.options.warning = [](std::string_view line) {
            std::cerr << "warning: " << line << "\n";
        };
    }
    if (command_line.nodes.empty()) {
        command_line.nodes = {{1, ""}, {2, ""}, {3, ""}};
    }

    try {
        Simulator simulator(command_line.options);
        for (const tool::NodeSpec& node : command_line.nodes) {
            if (node.eds_path.empty()) {
                simulator.AddDefaultNode(node.id);
            } else {
                simulator.AddEdsNode(node.id, node.eds_path);
            }
        }
        simulator.Start();
        std::string nodes;
        for (std::uint8_t id : simulator.NodeIds()) {
            nodes += " " + std::to_string(id);
        }
        // One line on stdout that scripts can read the port from.
        std::cout << "tavikcan-sim listening on " << command_line.options.listen_host << ":"
                  << simulator.Port() << ", bus " << command_line.options.bus_name << ", nodes"
                  << nodes << std::endl;
        const char* reason = tool::WaitForTerminationSignal();
        std::cerr << "tavikcan-sim: " << reason << " received, stopping\n";
        simulator.Stop();
    } catch (const std::exception& error) {
        std::cerr << "tavikcan-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
