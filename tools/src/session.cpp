#include "session.h"

#include <iostream>
#include <mutex>

#include "environment.h"
#include "errors.h"
#include "output.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;
namespace logging = Tavik::Metrology::Common::Logging;

namespace {
constexpr OptionSpec kCommon[] = {
    {"driver", "PATH", "driver library to load (default: TavikCANOpen.dll, found beside the tool)"},
    {"bridge", "IP", "IPv4 address of the bridge (default: the first bridge discovered)"},
    {"port", "N", "TCP port of the bridge (default: from its beacon, else 29536)"},
    {"bus", "NAME", "CAN bus of the bridge to open (default: from its beacon, else the driver's)"},
    {"discovery-port", "N", "UDP port of the discovery beacons (default 42000)"},
    {"timeout", "MS", "bound of every wait for the bridge and of SDO answers"},
    {"trace", nullptr, "print the library's trace lines on stderr"},
    {"json", nullptr, "machine-readable output (one JSON document on stdout)"},
    {"help", nullptr, "show this help"},
};
}  // namespace

std::span<const OptionSpec> CommonOptionSpecs() {
    return kCommon;
}

CommonOptions ReadCommonOptions(const ParsedArguments& args) {
    CommonOptions options;
    options.driver = args.Value("driver");
    if (auto bridge = args.Value("bridge")) {
        ParseBridgeAddress(*bridge);  // refuse a malformed address before anything runs
        options.bridge = bridge;
    }
    if (auto port = args.Value("port")) {
        options.port = static_cast<std::uint16_t>(ParseInteger(*port, 1, 65535, "port"));
    }
    if (auto bus = args.Value("bus")) {
        if (bus->empty() || bus->size() > 16 || bus->find_first_of(" <>") != std::string::npos) {
            throw UsageError("bad bus name '" + *bus + "' (1 to 16 characters, no spaces)");
        }
        options.bus = bus;
    }
    if (auto port = args.Value("discovery-port")) {
        options.discoveryPort =
            static_cast<std::uint16_t>(ParseInteger(*port, 1, 65535, "discovery port"));
    }
    if (auto timeout = args.Value("timeout")) {
        options.timeoutMs =
            static_cast<std::int32_t>(ParseInteger(*timeout, 1, 3600000, "timeout"));
    }
    options.trace = args.Has("trace");
    options.json = args.Has("json");
    return options;
}

void EnableTrace() {
    static std::mutex outputLock;
    logging::LogManager::SetSink([](const logging::LogEvent& event) {
        std::lock_guard<std::mutex> lock(outputLock);
        std::cerr << "trace [" << event.threadName << "] " << event.message << '\n';
    });
    logging::LogManager::SetLevel("TavikCANopen", logging::LogLevel::Trace);
}

std::shared_ptr<TavikCanBridgeAddress> ParseBridgeAddress(const std::string& text) {
    ByteArray ip(4);
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t end = text.find('.', start);
        if ((part < 3) != (end != std::string::npos)) {
            throw UsageError("bad bridge address '" + text +
                             "' (an IPv4 address like 192.168.1.20 expected)");
        }
        std::string number =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            throw UsageError("bad bridge address '" + text +
                             "' (an IPv4 address like 192.168.1.20 expected)");
        }
        const unsigned long value = std::stoul(number);
        if (value > 255) {
            throw UsageError("bad bridge address '" + text + "' (each number is 0 to 255)");
        }
        ip[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
        start = end + 1;
    }
    auto address = std::make_shared<TavikCanBridgeAddress>();
    address->IPAddress(ip);
    return address;
}

std::string IpText(const TavikCanBridgeAddress& address) {
    const ByteArray& ip = address.IPAddress();
    std::string text;
    for (std::size_t i = 0; ip && i < ip.size() && i < 4; ++i) {
        if (i != 0)
            text += '.';
        text += std::to_string(ip[i]);
    }
    return text;
}

std::string MacText(const TavikCanBridgeAddress& address) {
    const ByteArray& mac = address.MacAddress();
    if (!mac) {
        return "";
    }
    return HexBytes(std::span<const std::uint8_t>(mac.data(), std::min<std::size_t>(mac.size(), 6)),
                    "-");
}

std::string DescribeBridge(const TavikCanBridgeAddress& address) {
    std::string mac = MacText(address);
    return IpText(address) + (mac.empty() ? "" : " (MAC " + mac + ")");
}

Session::Session(CommonOptions options)
    : options_(std::move(options)), can_(std::make_unique<TavikCanInterface>()) {
    if (options_.trace) {
        EnableTrace();
    }
    // The open driver reads these when the call that needs them starts.
    if (options_.port) {
        SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(*options_.port));
    }
    if (options_.bus) {
        SetEnvironment("TAVIKCAN_BRIDGE_BUS", *options_.bus);
    }
    if (options_.discoveryPort) {
        SetEnvironment("TAVIKCAN_DISCOVERY_PORT", std::to_string(*options_.discoveryPort));
    }
    if (options_.timeoutMs) {
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", std::to_string(*options_.timeoutMs));
    }
}

Session::~Session() {
    if (connected_) {
        try {
            can_->UnregisterPdos();
        } catch (const std::exception&) {
            // The connection may be gone already; Disconnect below says so.
        }
        try {
            can_->Disconnect();
        } catch (const std::exception& e) {
            std::cerr << "tavikcan: warning: " << e.what() << std::endl;
        }
    }
    can_->Dispose();
}

void Session::Load() {
    try {
        if (options_.driver) {
            can_->Load(*options_.driver);
        } else {
            can_->Load();
        }
    } catch (const std::exception& e) {
        throw ToolError(kExitDriver, "cannot load the driver '" +
                                         options_.driver.value_or(can_->DllName()) +
                                         "': " + e.what());
    }
    if (options_.timeoutMs) {
        can_->SetTcpTimeout(*options_.timeoutMs);
    }
}

std::vector<std::shared_ptr<TavikCanBridgeAddress>> Session::Discover() {
    Array<std::shared_ptr<TavikCanBridgeAddress>> found(32);
    std::int32_t count = 0;
    can_->EnumerateBridges(found, count);
    std::vector<std::shared_ptr<TavikCanBridgeAddress>> bridges;
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < found.size(); ++i) {
        if (found[static_cast<std::size_t>(i)]) {
            bridges.push_back(found[static_cast<std::size_t>(i)]);
        }
    }
    return bridges;
}

void Session::Connect() {
    if (options_.bridge) {
        bridge_ = ParseBridgeAddress(*options_.bridge);
    } else {
        auto bridges = Discover();
        if (bridges.empty()) {
            throw ToolError(kExitBridge, "no bridge found (give one with --bridge IP)");
        }
        bridge_ = bridges.front();
    }
    try {
        can_->Connect(bridge_);
    } catch (const TavikCanInteropException& e) {
        std::string reason = DriverResultText(e.ErrorCode());
        throw ToolError(kExitBridge, "cannot connect to the bridge " + IpText(*bridge_) + ": " +
                                         e.Message() + (reason.empty() ? "" : " (" + reason + ")"));
    }
    connected_ = true;
}

}  // namespace tavikcan::tool
