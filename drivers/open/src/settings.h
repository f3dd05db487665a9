// Settings that come from the environment. Each getter reads its variable anew, so a
// host (or a test) may change them between calls; a value that is not a plain decimal
// number within the variable's range is ignored and the default applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::open_driver {

struct DiscoverySettings {
    std::uint16_t port;
    std::chrono::milliseconds window;
    std::uint32_t bindAddress;  // IPv4, host byte order
};

DiscoverySettings ReadDiscoverySettings();

// Overrides for CAN_Connect; empty when the variable is unset or invalid.
std::optional<std::uint16_t> BridgePortOverride();
std::optional<std::string> BridgeBusOverride();

std::chrono::milliseconds SdoTimeout();
// Smallest transfer that tries block transfer first; 0 = never.
std::uint32_t SdoBlockMinimum();

// Parses a decimal number in [min, max]; used for the variables above.
std::optional<std::int64_t> ParseDecimal(const char* text, std::int64_t min, std::int64_t max);
// Parses a dotted IPv4 address (four decimal numbers 0..255, nothing else).
std::optional<std::uint32_t> ParseIpv4(const std::string& text);
// A bus name as socketcand takes it: 1..16 printable characters without blanks or '<>'.
bool IsValidBusName(const std::string& name);

}  // namespace tavikcan::open_driver
