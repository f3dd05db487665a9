/*
 * Reads the driver's environment variables as typed values, treating unset, empty or malformed
 * text alike as not set. The numeric getters share Number for the digit and range check. The
 * bridge getters then report none, while the discovery getters fall back to the driver's defaults.
 * Nothing is cached, so each call sees the environment as it is then.
 */
#include "driver_settings.h"

#include "environment.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

namespace {

// A plain decimal number in [min, max], as the driver takes it; none otherwise.
std::optional<std::int64_t> Number(const char* name, std::int64_t min, std::int64_t max) {
    const auto text = GetEnvironment(name);
    // Digits only, so a sign, a space or a 0x prefix is turned down before ParseInteger sees it.
    if (!text || text->size() > 12 || text->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    try {
        return cli::ParseInteger(*text, min, max, "value");
    } catch (const cli::UsageError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint16_t> BridgePortSetting() {
    const auto port = Number("TAVIKCAN_BRIDGE_PORT", 1, 65535);
    return port ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*port)) : std::nullopt;
}

std::optional<std::string> BridgeBusSetting() {
    auto text = GetEnvironment("TAVIKCAN_BRIDGE_BUS");
    if (!text) {
        return std::nullopt;
    }
    try {
        cli::CheckBusName(*text);
        return text;
    } catch (const cli::UsageError&) {
        return std::nullopt;
    }
}

std::uint16_t DiscoveryPortSetting() {
    return static_cast<std::uint16_t>(
        Number("TAVIKCAN_DISCOVERY_PORT", 1, 65535).value_or(TAVIKCAN_DEFAULT_DISCOVERY_PORT));
}

std::chrono::milliseconds DiscoveryWindowSetting() {
    // A window of 0 is kept, since value_or replaces only a missing value.
    return std::chrono::milliseconds(
        Number("TAVIKCAN_DISCOVERY_MS", 0, 600000).value_or(TAVIKCAN_DEFAULT_DISCOVERY_MS));
}

}  // namespace tavikcan::tool
