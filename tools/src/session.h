// One use of the library by a command: load the driver, find or name a bridge,
// connect, and clean up on every path out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge_address.h"
#include "common_options.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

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

    // Loads the driver (ToolError kExitDriver with the loader's reason) and applies
    // --timeout.
    void Load();
    // Every bridge the driver finds within its discovery window.
    std::vector<std::shared_ptr<interop::TavikCanBridgeAddress>> Discover();
    // Connects to --bridge, or to the first bridge found (ToolError kExitBridge, naming
    // host, port and bus).
    void Connect();
    const std::shared_ptr<interop::TavikCanBridgeAddress>& Bridge() const { return bridge_; }
    // "127.0.0.1:29536, bus can0": the bridge connected to (or tried), its port and bus
    // as far as the tool knows them.
    const std::string& BridgeTarget() const { return target_; }

  private:
    CommonOptions options_;
    std::unique_ptr<interop::TavikCanInterface> can_;
    std::shared_ptr<interop::TavikCanBridgeAddress> bridge_;
    std::string target_;
    bool connected_ = false;
};

}  // namespace tavikcan::tool
