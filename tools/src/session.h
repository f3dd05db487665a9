// The options every subcommand shares, and one use of the library: load the driver,
// find or name a bridge, connect, and clean up on every path out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

struct CommonOptions {
    std::optional<std::string> driver;           // --driver PATH
    std::optional<std::string> bridge;           // --bridge IP
    std::optional<std::uint16_t> port;           // --port N: the bridge's TCP port
    std::optional<std::string> bus;              // --bus NAME: the CAN bus to open
    std::optional<std::uint16_t> discoveryPort;  // --discovery-port N
    std::optional<std::int32_t> timeoutMs;       // --timeout MS
    bool trace = false;
    bool json = false;
};

// The options of CommonOptions, for the parser and for --help.
std::span<const OptionSpec> CommonOptionSpecs();
CommonOptions ReadCommonOptions(const ParsedArguments& args);
// Sends the library's trace lines to stderr (--trace).
void EnableTrace();

// "192.168.1.20" -> an address with 4 IP bytes and no MAC. UsageError if malformed.
std::shared_ptr<interop::TavikCanBridgeAddress> ParseBridgeAddress(const std::string& text);
// "127.0.0.1" or "127.0.0.1 (MAC 00-1A-...)".
std::string DescribeBridge(const interop::TavikCanBridgeAddress& address);
std::string IpText(const interop::TavikCanBridgeAddress& address);
std::string MacText(const interop::TavikCanBridgeAddress& address);

class Session {
  public:
    explicit Session(CommonOptions options);
    // Disconnects if connected (errors are reported, not raised) and disposes.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    interop::TavikCanInterface& Can() { return *can_; }
    const CommonOptions& Options() const { return options_; }

    // Loads the driver (ToolError kExitDriver) and applies --timeout.
    void Load();
    // Every bridge the driver finds within its discovery window.
    std::vector<std::shared_ptr<interop::TavikCanBridgeAddress>> Discover();
    // Connects to --bridge, or to the first bridge found (ToolError kExitBridge).
    void Connect();
    const std::shared_ptr<interop::TavikCanBridgeAddress>& Bridge() const { return bridge_; }

  private:
    CommonOptions options_;
    std::unique_ptr<interop::TavikCanInterface> can_;
    std::shared_ptr<interop::TavikCanBridgeAddress> bridge_;
    bool connected_ = false;
};

}  // namespace tavikcan::tool
