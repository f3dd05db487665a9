#include "command_line.h"

#include <charconv>
#include <stdexcept>

namespace tavikcan::sim::tool {

namespace {

std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
    std::string_view digits(text);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        value > max) {
        throw std::invalid_argument(option + ": '" + text + "' is not a number from 0 to " +
                                    std::to_string(max));
    }
    return value;
}

std::array<std::uint8_t, 6> ParseMacArgument(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    if (text.size() != 17) {
        throw std::invalid_argument("--mac: '" + text + "' is not like 00-1A-2B-3C-4D-5E");
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const char separator = i > 0 ? text[i * 3 - 1] : '-';
        unsigned byte = 0;
        auto [end, error] = std::from_chars(text.data() + i * 3, text.data() + i * 3 + 2, byte, 16);
        if ((separator != '-' && separator != ':') || error != std::errc{} ||
            end != text.data() + i * 3 + 2) {
            throw std::invalid_argument("--mac: '" + text + "' is not like 00-1A-2B-3C-4D-5E");
        }
        mac[i] = static_cast<std::uint8_t>(byte);
    }
    return mac;
}

}  // namespace

std::string UsageText() {
    return R"(Usage: tavikcan-sim [options]

A socketcand-compatible CAN-to-Ethernet bridge with simulated CANopen nodes.
It listens on loopback only and announces itself by a UDP beacon to loopback.

Options:
  --port N              TCP port of the bridge (default 29536; 0 picks a free one)
  --listen ADDRESS      listen address, 127.0.0.0/8 only (default 127.0.0.1)
  --bus NAME            name of the CAN bus (default vcan0)
  --name NAME           bridge name in the beacon (default tavikcan-sim)
  --mac MM-MM-MM-MM-MM-MM
                        MAC address announced in the beacon (default 00-1A-2B-3C-4D-5E)
  --node ID[:EDS]       add node ID (1..127): the built-in I/O device, or the device
                        described by an EDS/DCF file; repeatable
                        (default: nodes 1, 2 and 3, built-in)
  --beacon-interval MS  beacon interval in milliseconds (default 2000; 0 = no beacon)
  --beacon-port N       UDP port of the beacon (default 42000)
  --beacon-target ADDRESS
                        beacon destination, 127.0.0.0/8 only (default 127.255.255.255)
  --open-timeout MS     close a connection that has not opened the bus within MS
                        milliseconds (default 5000; 0 = never)
  --no-error-frames     do not report error frames to clients
  --log                 log connections, bridge commands, node events and every frame
  --help                show this text

The program ends cleanly on SIGINT (Ctrl+C) or SIGTERM.
)";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> inline_value;
        if (auto equals = option.find('=');
            option.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        auto value = [&]() -> std::string {
            if (inline_value) {
                return *inline_value;
            }
            if (i + 1 >= arguments.size()) {
                throw std::invalid_argument(option + " needs a value");
            }
            return arguments[++i];
        };
        auto no_value = [&] {
            if (inline_value) {
                throw std::invalid_argument(option + " takes no value");
            }
        };

        if (option == "--help" || option == "-h") {
            no_value();
            result.help = true;
        } else if (option == "--port") {
            result.options.port = static_cast<std::uint16_t>(ParseNumber(option, value(), 65535));
        } else if (option == "--listen") {
            result.options.listen_host = value();
        } else if (option == "--bus") {
            result.options.bus_name = value();
        } else if (option == "--name") {
            result.options.bridge_name = value();
        } else if (option == "--mac") {
            result.options.mac = ParseMacArgument(value());
        } else if (option == "--node") {
            const std::string nodeText = value();
            // The id ends at the first ':'; the path may hold more (C:\...).
            const std::size_t colon = nodeText.find(':');
            NodeSpec node;
            node.id =
                static_cast<std::uint8_t>(ParseNumber("--node", nodeText.substr(0, colon), 127));
            if (node.id == 0) {
                throw std::invalid_argument("--node: node ids are 1..127");
            }
            if (colon != std::string::npos) {
                node.eds_path = nodeText.substr(colon + 1);
                if (node.eds_path.empty()) {
                    throw std::invalid_argument("--node " + nodeText + ": the EDS path is empty");
                }
            }
            for (const NodeSpec& other : result.nodes) {
                if (other.id == node.id) {
                    throw std::invalid_argument("--node: node " + std::to_string(node.id) +
                                                " given twice");
                }
            }
            result.nodes.push_back(node);
        } else if (option == "--beacon-interval") {
            result.options.beacon_interval =
                std::chrono::milliseconds(ParseNumber(option, value(), 3600000));
        } else if (option == "--beacon-port") {
            result.options.beacon_port =
                static_cast<std::uint16_t>(ParseNumber(option, value(), 65535));
        } else if (option == "--beacon-target") {
            result.options.beacon_host = value();
        } else if (option == "--open-timeout") {
            result.options.bus_open_timeout =
                std::chrono::milliseconds(ParseNumber(option, value(), 3600000));
        } else if (option == "--no-error-frames") {
            no_value();
            result.options.report_error_frames = false;
        } else if (option == "--log") {
            no_value();
            result.log = true;
        } else {
            throw std::invalid_argument("unknown option '" + arguments[i] + "' (see --help)");
        }
    }
    return result;
}

}  // namespace tavikcan::sim::tool
