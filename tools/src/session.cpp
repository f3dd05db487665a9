/*
 * Carries one bridge connection from the command's options to its end. The constructor passes the
 * given options on as environment variables, Load brings in the driver and its beacon source, and
 * Connect picks a bridge, works out target_ for the messages and opens the connection. Load has to
 * come before Connect, which looks up the beacons_ that Load sets. Driver and connection failures
 * become ToolError with an exit code, and the destructor disconnects only if connected_ was set.
 */
#include "session.h"

#include "arguments.h"
#include "driver_settings.h"
#include "environment.h"
#include "errors.h"
#include "output.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// The message of a load failure's inner error: the platform loader's reason.
std::string LoaderReason(const DllNotFoundException& error) {
    // An exception_ptr gives up its text only by being rethrown and caught. Something not derived
    // from std::exception has no text, so the outer message is used instead.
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

// Tells, when stderr is a terminal, what the driver's discovery waits for: it may take
// seconds and would look like a hang otherwise.
void AnnounceDiscovery() {
    if (!StderrIsTerminal()) {
        return;
    }
    const auto window = DiscoveryWindowSetting().count();
    std::string seconds = std::to_string(window / 1000);
    if (window % 1000 != 0) {
        // Adding 1000 and dropping the first digit keeps leading zeros: a window of 2050 ms leaves
        // 50, then "1050", then "050", and ends as "2.05". The loop stops in time because the
        // remainder is not 0, so some digit is not '0'.
        std::string fraction = std::to_string(1000 + window % 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        seconds += "." + fraction;
    }
    cli::PrintErrorLine("waiting " + seconds + " s for bridge beacons on UDP port " +
                        std::to_string(DiscoveryPortSetting()) + " ...");
}

}  // namespace

std::string BridgeTarget::Describe() const {
    std::string text = host;
    if (port) {
        text += ":" + std::to_string(*port);
    }
    if (bus) {
        text += ", bus " + *bus;
    }
    // Names just the parts still unknown, so a target with a port but no bus ends in "(bus from
    // its beacon)".
    if (!port || !bus) {
        text += std::string(" (") +
                (!port && !bus ? "port and bus"
                 : !port       ? "port"
                               : "bus") +
                " from its beacon)";
    }
    return text;
}

std::string BridgeTarget::Name() const {
    return host + (port ? ":" + std::to_string(*port) : "") + (bus ? " (bus " + *bus + ")" : "");
}

Session::Session(CommonOptions options)
    : options_(std::move(options)), can_(std::make_unique<TavikCanInterface>()) {
    // Checked before the first variable is set, so a refused port leaves the environment as it
    // was.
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
    // PDOs are unregistered while the connection should still be there. Each call has its own try
    // block, so a failure of the first does not keep Disconnect from running, and neither
    // exception leaves the destructor.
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
    // Runs for a session that never connected as well; the context that Connect set is cleared so
    // it does not outlive the session.
    can_->Dispose();
    SetBridgeContext("");
}

void Session::Load() {
    // Fetched ahead of the try block because both handlers name the driver, whether it was given
    // or is the default.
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
    const auto version = can_->DllVersion();
    // Without version information the path is empty, and BridgeBeacons is built from that empty
    // path.
    driverPath_ = version ? version->FileName() : std::string();
    beacons_ = BridgeBeacons(driverPath_);
}

std::vector<std::shared_ptr<TavikCanBridgeAddress>> Session::Discover() {
    AnnounceDiscovery();
    // Room for 32 bridges. The loop is bounded by both the reported count and the array, and skips
    // null entries, so callers can use each pointer returned.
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

std::optional<BridgeBeacon> Session::Beacon(const TavikCanBridgeAddress& bridge) const {
    return beacons_.Find(bridge);
}

void Session::Connect() {
    const bool discovered = !options_.bridge;
    if (options_.bridge) {
        bridge_ = ResolveBridgeAddress(*options_.bridge);
    } else {
        // With no bridge given, the first one found is taken; the others are not tried if
        // connecting to it fails.
        auto bridges = Discover();
        if (bridges.empty()) {
            throw ToolError(kExitBridge, "no bridge found (give one with --bridge HOST)");
        }
        bridge_ = bridges.front();
    }
    // What the open driver uses: the variables (set from --port and --bus), else a
    // discovered bridge's beacon, else its defaults.
    target_ = BridgeTarget{IpText(*bridge_), BridgePortSetting(), BridgeBusSetting()};
    // A discovered bridge whose beacon the driver does not tell stays partly unknown.
    const auto beacon = Beacon(*bridge_);
    // A port already set wins, then the beacon's. The default fills in only for a bridge named by
    // the user; for a discovered one without a beacon the port stays empty, and Describe says it
    // comes from the beacon. The bus follows the same order.
    if (!target_.port && (beacon || !discovered)) {
        target_.port = beacon ? beacon->port : std::uint16_t{TAVIKCAN_DEFAULT_BRIDGE_PORT};
    }
    if (!target_.bus && (beacon || !discovered)) {
        target_.bus = beacon ? beacon->bus : std::string(TAVIKCAN_DEFAULT_BRIDGE_BUS);
    }
    try {
        can_->Connect(bridge_);
    } catch (const TavikCanInteropException& e) {
        // This text may be empty, in which case the message below goes straight to the exception's
        // own.
        std::string reason = DriverResultText(e.ErrorCode());
        if (e.ErrorCode() == TAVIKCAN_RESULT_REFUSED_BY_BRIDGE) {
            reason += " (does it serve that bus? see --bus)";
        }
        // The driver refuses an address it cannot connect to at all (0.0.0.0) as a bad
        // argument; every other failure is the bridge's.
        throw ToolError(
            e.ErrorCode() == TAVIKCAN_RESULT_INVALID_ARGUMENT ? kExitUsage : kExitBridge,
            "cannot connect to the bridge " + target_.Describe() + ": " +
                (reason.empty() ? "" : reason + "; ") + e.Message());
    }
    // Set only once Connect has returned, so a failed attempt leaves the destructor nothing to
    // disconnect.
    connected_ = true;
    SetBridgeContext(target_.Describe());
}

}  // namespace tavikcan::tool
