#include "session.h"

#include "arguments.h"
#include "environment.h"
#include "errors.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// The message of a load failure's inner error: the platform loader's reason.
std::string LoaderReason(const DllNotFoundException& error) {
    if (error.InnerException()) {
        try {
            std::rethrow_exception(error.InnerException());
        } catch (const std::exception& inner) {
            return inner.what();
        } catch (...) {
        }
    }
    return error.Message();
}

// The driver's view of a setting: the variable when it holds a value the driver takes,
// else none (the driver ignores an invalid one).
std::optional<std::string> PortSetting() {
    auto text = GetEnvironment("TAVIKCAN_BRIDGE_PORT");
    if (!text || text->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    try {
        return std::to_string(ParseInteger(*text, 1, 65535, "port"));
    } catch (const UsageError&) {
        return std::nullopt;
    }
}

std::optional<std::string> BusSetting() {
    auto text = GetEnvironment("TAVIKCAN_BRIDGE_BUS");
    if (!text) {
        return std::nullopt;
    }
    try {
        cli::CheckBusName(*text);
        return text;
    } catch (const UsageError&) {
        return std::nullopt;
    }
}

// Port and bus the open driver uses for CAN_Connect: the variables (set from --port and
// --bus), else a discovered bridge's beacon, else its defaults.
std::string DescribeTarget(const TavikCanBridgeAddress& bridge, bool discovered) {
    const auto port = PortSetting();
    const auto bus = BusSetting();
    std::string text = IpText(bridge);
    if (port) {
        text += ":" + *port;
    } else if (!discovered) {
        text += ":" + std::to_string(TAVIKCAN_DEFAULT_BRIDGE_PORT);
    }
    if (bus) {
        text += ", bus " + *bus;
    } else if (!discovered) {
        text += std::string(", bus ") + TAVIKCAN_DEFAULT_BRIDGE_BUS;
    }
    if (discovered && (!port || !bus)) {
        text += std::string(" (") +
                (!port && !bus ? "port and bus"
                 : !port       ? "port"
                               : "bus") +
                " from its beacon)";
    }
    return text;
}

}  // namespace

Session::Session(CommonOptions options)
    : options_(std::move(options)), can_(std::make_unique<TavikCanInterface>()) {
    if (options_.port && *options_.port == 0) {
        throw UsageError(
            "--port 0 (a free port) is for `tavikcan sim` only; a bridge's port "
            "is 1..65535");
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
            cli::PrintWarning("tavikcan", std::string("disconnecting: ") + e.what());
        }
    }
    can_->Dispose();
    SetBridgeContext("");
}

void Session::Load() {
    const std::string name = options_.driver.value_or(can_->DllName());
    try {
        if (options_.driver) {
            can_->Load(*options_.driver);
        } else {
            can_->Load();
        }
    } catch (const DllNotFoundException& e) {
        throw ToolError(kExitDriver, std::string("cannot load the driver ") + DriverFileWord() +
                                         " '" + name + "': " + LoaderReason(e));
    } catch (const TypeLoadException& e) {
        throw ToolError(kExitDriver, std::string("cannot use the driver ") + DriverFileWord() +
                                         " '" + name + "': " + e.Message());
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
    const bool discovered = !options_.bridge;
    if (options_.bridge) {
        bridge_ = ParseBridgeAddress(*options_.bridge);
    } else {
        auto bridges = Discover();
        if (bridges.empty()) {
            throw ToolError(kExitBridge, "no bridge found (give one with --bridge IP)");
        }
        bridge_ = bridges.front();
    }
    target_ = DescribeTarget(*bridge_, discovered);
    try {
        can_->Connect(bridge_);
    } catch (const TavikCanInteropException& e) {
        std::string reason = DriverResultText(e.ErrorCode());
        if (e.ErrorCode() == TAVIKCAN_RESULT_REFUSED_BY_BRIDGE) {
            reason += " (does it serve that bus? see --bus)";
        }
        // The driver refuses an address it cannot connect to at all (0.0.0.0) as a bad
        // argument; every other failure is the bridge's.
        throw ToolError(
            e.ErrorCode() == TAVIKCAN_RESULT_INVALID_ARGUMENT ? kExitUsage : kExitBridge,
            "cannot connect to the bridge " + target_ + ": " +
                (reason.empty() ? "" : reason + "; ") + e.Message());
    }
    connected_ = true;
    SetBridgeContext(target_);
}

}  // namespace tavikcan::tool
