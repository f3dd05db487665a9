#include "common_options.h"

#include "bridge_address.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

namespace logging = Tavik::Metrology::Common::Logging;

void AddCommonOptions(CLI::App& app, CommonOptions& options) {
    const std::string group = kCommonOptionsGroup;
    cli::AddText(app, "--driver", options.driver, "PATH",
                 "driver library to load (default TavikCANOpen.dll, libTavikCANOpen.so on "
                 "Linux, found beside the tool)")
        ->group(group);
    cli::AddText(app, "--bridge", options.bridge, "HOST",
                 "IPv4 address or host name of the bridge (default: the first bridge "
                 "discovered)",
                 [](const std::string& text) { CheckBridgeAddress(text); })
        ->group(group);
    cli::AddInteger(app, "--port", options.port, 0, 65535, "N",
                    "TCP port of the bridge (default: from its beacon, else 29536)")
        ->group(group);
    cli::AddText(app, "--bus", options.bus, "NAME",
                 "CAN bus of the bridge to open (default: from its beacon, else can0)",
                 [](const std::string& text) { cli::CheckBusName(text, "bus name"); })
        ->group(group);
    cli::AddInteger(app, "--discovery-port", options.discoveryPort, 1, 65535, "N",
                    "UDP port of the discovery beacons (default 42000)")
        ->group(group);
    cli::AddTime(app, "--timeout", options.timeoutMs, cli::TimeUnit::kMilliseconds,
                 std::chrono::milliseconds(1), std::chrono::milliseconds(3600000), "MS",
                 "bound of every wait for the bridge and of SDO answers")
        ->group(group);
    cli::AddFlag(app, "--trace", options.trace, "print the library's trace lines on stderr")
        ->group(group);
    cli::AddFlag(app, "--json", options.json,
                 "machine-readable output on stdout: one JSON document (JSON Lines where a "
                 "command streams)")
        ->group(group);
}

// Takes one bit at a time: a union such as kPortOption | kBusOption matches no case and gives an
// empty string.
const char* CommonOptionName(CommonOption option) {
    switch (option) {
        case kDriverOption:
            return "--driver";
        case kBridgeOption:
            return "--bridge";
        case kPortOption:
            return "--port";
        case kBusOption:
            return "--bus";
        case kDiscoveryPortOption:
            return "--discovery-port";
        case kTimeoutOption:
            return "--timeout";
        case kTraceOption:
            return "--trace";
        case kJsonOption:
            return "--json";
        default:
            return "";
    }
}

// Presence counts, not the value: `--port 0 --json` gives 4 | 128 = 132, although the port is 0.
unsigned GivenCommonOptions(const CommonOptions& options) {
    unsigned given = 0;
    given |= options.driver ? kDriverOption : 0u;
    given |= options.bridge ? kBridgeOption : 0u;
    given |= options.port ? kPortOption : 0u;
    given |= options.bus ? kBusOption : 0u;
    given |= options.discoveryPort ? kDiscoveryPortOption : 0u;
    given |= options.timeoutMs ? kTimeoutOption : 0u;
    given |= options.trace ? kTraceOption : 0u;
    given |= options.json ? kJsonOption : 0u;
    return given;
}

void EnableTrace() {
    logging::LogManager::SetSink({});
    logging::LogManager::SetLevel(logging::LogLevel::Trace);
}

}  // namespace tavikcan::tool
