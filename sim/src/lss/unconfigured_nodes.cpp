/*
 * Turns the text forms of unconfigured nodes into values and adds such nodes to a simulator.
 * IsUnconfiguredNodeText recognises the prefix, and ParseUnconfiguredNodeText splits what follows
 * into an EDS path and an optional serial number. ParseUnconfiguredCount reads how many built-in
 * devices are wanted. AddUnconfiguredNodes then takes the collected UnconfiguredNodes and creates
 * them. Text that cannot be taken raises SimulatorError quoting it.
 */
#include "tavikcan/sim/unconfigured_nodes.h"

#include <filesystem>

#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan::sim {

namespace {

constexpr std::string_view kPrefix = "unconfigured:";

// Decimal, or hex with 0x; the whole text, at most `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 12) {  // beyond anything asked for; no overflow
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        // "0x1F" gives 1, then 1 * 16 + 15 = 31.
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

// Digits only (or 0x and hex digits), whatever their value.
bool IsNumberText(std::string_view text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    return !digits.empty() &&
           digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
               std::string_view::npos;
}

}  // namespace

bool IsUnconfiguredNodeText(std::string_view text) {
    // substr cuts the count to the length of the text, so a text shorter than the prefix just
    // compares unequal.
    return text.substr(0, kPrefix.size()) == kPrefix;
}

UnconfiguredNodes::EdsDevice ParseUnconfiguredNodeText(const std::string& text) {
    if (!IsUnconfiguredNodeText(text)) {
        throw SimulatorError("node '" + text + "' is no unconfigured:EDS[:SERIAL]");
    }
    UnconfiguredNodes::EdsDevice device;
    std::string rest = text.substr(kPrefix.size());
    // Only the last colon can start a serial, and only if a number follows.
    // "unconfigured:C:/a.eds" keeps "C:/a.eds" whole, while "unconfigured:C:/a.eds:7" gives that
    // path and serial 7. Without a serial, device.serial keeps its default.
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && IsNumberText(std::string_view(rest).substr(colon + 1))) {
        const auto serial = ParseNumber(std::string_view(rest).substr(colon + 1), 0xFFFFFFFFu);
        if (!serial) {
            throw SimulatorError("node '" + text + "': serial number '" + rest.substr(colon + 1) +
                                 "' does not fit 32 bits");
        }
        device.serial = static_cast<std::uint32_t>(*serial);
        rest.erase(colon);
    }
    // Reached by "unconfigured:" alone and by "unconfigured::7", where removing the serial leaves
    // nothing.
    if (rest.empty()) {
        throw SimulatorError("node '" + text +
                             "': the EDS path after 'unconfigured:' is empty (an unconfigured "
                             "built-in device is --unconfigured N)");
    }
    device.eds_path = rest;
    return device;
}

unsigned ParseUnconfiguredCount(const std::string& text) {
    const auto count = ParseNumber(text, kMaxUnconfiguredNodes);
    if (!count || *count == 0) {
        throw SimulatorError("'" + text + "' is no number of nodes from 1 to " +
                             std::to_string(kMaxUnconfiguredNodes));
    }
    return static_cast<unsigned>(*count);
}

// The result lists the built-in devices first, then the EDS devices in the order given.
std::vector<Node> AddUnconfiguredNodes(Simulator& simulator, const UnconfiguredNodes& nodes) {
    std::vector<Node> added;
    for (unsigned i = 0; i < nodes.built_in; ++i) {
        added.push_back(simulator.AddUnconfiguredNode());
    }
    for (const UnconfiguredNodes::EdsDevice& device : nodes.eds) {
        // The path text is taken as UTF-8; a plain std::string would be read in the narrow code
        // page on Windows.
        const std::filesystem::path path(
            std::u8string(device.eds_path.begin(), device.eds_path.end()));
        added.push_back(simulator.AddUnconfiguredEdsNode(path, device.serial));
    }
    return added;
}

}  // namespace tavikcan::sim
