/*
 * Turns environment variables into checked driver settings. Numeric getters pass through
 * ReadNumber to ParseDecimal with their own range, and an empty result becomes a default or, for
 * the bridge overrides, no override. Text settings are checked by ParseIpv4 or IsValidBusName
 * instead. No state is kept here, but std::getenv must not run while another thread changes the
 * environment.
 */
#include "settings.h"

#include <cstdlib>

#include "tavikcan/net/address.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver {

namespace {

std::optional<std::int64_t> ReadNumber(const char* name, std::int64_t min, std::int64_t max) {
    // An unset variable arrives as null, which ParseDecimal treats like empty text.
    return ParseDecimal(std::getenv(name), min, max);
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(const char* text, std::int64_t min, std::int64_t max) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Twelve digits at most, leading zeros included, keep value below 10^12, so the
        // multiplication cannot overflow. Signs and blanks are refused too: "+5" gives nullopt.
        if (*p < '0' || *p > '9' || ++digits > 12) {
            return std::nullopt;
        }
        value = value * 10 + (*p - '0');
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    // The same strict parser as the socket layer's, in the host order the settings keep.
    auto address = net::ParseIpv4(text);
    if (!address) {
        return std::nullopt;
    }
    return net::HostOrder(*address);
}

bool IsValidBusName(const std::string& name) {
    if (name.empty() || name.size() > 16) {
        return false;
    }
    for (char c : name) {
        // Bytes above 0x7F fail whether char is signed (negative, so below ' ') or unsigned (above
        // '~').
        if (c <= ' ' || c > '~' || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

DiscoverySettings ReadDiscoverySettings() {
    DiscoverySettings settings{};
    settings.port = static_cast<std::uint16_t>(
        ReadNumber("TAVIKCAN_DISCOVERY_PORT", 1, 65535).value_or(TAVIKCAN_DEFAULT_DISCOVERY_PORT));
    settings.window = std::chrono::milliseconds(
        ReadNumber("TAVIKCAN_DISCOVERY_MS", 0, 600000).value_or(TAVIKCAN_DEFAULT_DISCOVERY_MS));
    settings.bindAddress = 0;
    if (const char* bind = std::getenv("TAVIKCAN_DISCOVERY_BIND")) {
        // A malformed address ends up as 0, just like an unset variable.
        settings.bindAddress = ParseIpv4(bind).value_or(0);
    }
    return settings;
}

std::optional<std::uint16_t> BridgePortOverride() {
    auto port = ReadNumber("TAVIKCAN_BRIDGE_PORT", 1, 65535);
    if (!port) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::string> BridgeBusOverride() {
    const char* bus = std::getenv("TAVIKCAN_BRIDGE_BUS");
    // The null test must come first, since building a std::string from null is undefined.
    if (bus == nullptr || !IsValidBusName(bus)) {
        return std::nullopt;
    }
    return std::string(bus);
}

std::chrono::milliseconds SdoTimeout() {
    // "0" is out of range and yields the default, not a zero timeout.
    return std::chrono::milliseconds(
        ReadNumber("TAVIKCAN_SDO_TIMEOUT_MS", 1, 600000).value_or(TAVIKCAN_DEFAULT_SDO_TIMEOUT_MS));
}

std::uint32_t SdoBlockMinimum() {
    return static_cast<std::uint32_t>(ReadNumber("TAVIKCAN_SDO_BLOCK_MIN", 0, 0x7FFFFFFF)
                                          .value_or(TAVIKCAN_DEFAULT_SDO_BLOCK_MIN));
}

}  // namespace tavikcan::open_driver
