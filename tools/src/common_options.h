// The options every command of the tool shares, given before or after the command:
// --driver, --bridge, --port, --bus, --discovery-port, --timeout, --trace, --json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tavikcan::tool {

struct CommonOptions {
    std::optional<std::string> driver;  // --driver PATH
    std::optional<std::string> bridge;  // --bridge HOST (checked when given, resolved on connect)
    std::optional<std::uint16_t> port;  // --port N: the bridge's TCP port (0: sim only)
    std::optional<std::string> bus;     // --bus NAME: the CAN bus to open
    std::optional<std::uint16_t> discoveryPort;  // --discovery-port N
    std::optional<std::int32_t> timeoutMs;       // --timeout MS
    bool trace = false;                          // --trace
    bool json = false;                           // --json
};

// The common options as a set, for what a command uses.
enum CommonOption : unsigned {
    kDriverOption = 1u << 0,
    kBridgeOption = 1u << 1,
    kPortOption = 1u << 2,
    kBusOption = 1u << 3,
    kDiscoveryPortOption = 1u << 4,
    kTimeoutOption = 1u << 5,
    kTraceOption = 1u << 6,
    kJsonOption = 1u << 7,
    kAllCommonOptions = (1u << 8) - 1,
};

// Their group in the help.
inline constexpr const char* kCommonOptionsGroup = "Common options (before or after the command)";

// Adds them to the tool's top-level app; values land in `options`.
void AddCommonOptions(CLI::App& app, CommonOptions& options);
// The option names of a set ("--driver", ...), for messages and help.
const char* CommonOptionName(CommonOption option);
// The common options given in `options`, as a set.
unsigned GivenCommonOptions(const CommonOptions& options);

// Switches the library's logging to Trace, with the library's default sink (one line
// per event on stderr: ISO time, level, logger, thread, message).
void EnableTrace();

}  // namespace tavikcan::tool
