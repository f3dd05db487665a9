// One use of the library by a command: load the driver, find or name a bridge,
// connect, and clean up on every path out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_address.h"
#include "bridge_beacons.h"
#include "common_options.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

// The bridge a command connects to, as far as the tool knows it: port and bus are what
// the open driver uses (--port and --bus, else a discovered bridge's beacon, else its
// defaults); none when the bridge was discovered and the driver does not tell its beacon.
struct BridgeTarget {
    std::string host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> bus;

    // "127.0.0.1:29536, bus can0"; "127.0.0.1 (port and bus from its beacon)" when unknown.
    std::string Describe() const;
    // "127.0.0.1:29536 (bus can0)", or "127.0.0.1" and what is known.
    std::string Name() const;
};

class Session {
  public:
    // Hands the options to the driver (through the environment variables it reads).
    // UsageError for --port 0, which only `tavikcan sim` takes.
    explicit Session(CommonOptions options);
    // Disconnects if connected (errors are reported as warnings, not raised) and disposes.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    interop::TavikCanInterface& Can() { return *can_; }
    const CommonOptions& Options() const { return options_; }
    // Full path of the loaded driver, where its optional exports are looked up
    // (driver_exports.h); empty before Load or when the library cannot tell.
    const std::string& DriverPath() const { return driverPath_; }

    // Loads the driver (ToolError kExitDriver with the loader's reason) and applies
    // --timeout.
    void Load();
    // Every bridge the driver finds within its discovery window. When stderr is a
    // terminal, says first what it waits for.
    std::vector<std::shared_ptr<interop::TavikCanBridgeAddress>> Discover();
    // The beacon the driver heard from a discovered bridge: port, bus, name; none when
    // the driver does not tell (only the open driver does).
    std::optional<BridgeBeacon> Beacon(const interop::TavikCanBridgeAddress& bridge) const;
    // Connects to --bridge, or to the first bridge found (ToolError kExitBridge, naming
    // host, port and bus).
    void Connect();
    const std::shared_ptr<interop::TavikCanBridgeAddress>& Bridge() const { return bridge_; }
    // The bridge connected to (or tried).
    const BridgeTarget& Target() const { return target_; }

  private:
    CommonOptions options_;
    std::unique_ptr<interop::TavikCanInterface> can_;
    std::string driverPath_;
    BridgeBeacons beacons_;
    std::shared_ptr<interop::TavikCanBridgeAddress> bridge_;
    BridgeTarget target_;
    bool connected_ = false;
};

}  // namespace tavikcan::tool
