// What a discovered bridge's beacon says beyond its IP and MAC: its TCP port, bus and
// name. CAN_EnumerateBridges cannot carry them; the open driver gives them through its
// optional export TavikCANOpen_GetBridgeBeacon (tavikcan/open_driver/results.h), which
// this looks up in the driver module the library loaded. Another driver lacks the
// export, and then nothing is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

struct BridgeBeacon {
    std::uint16_t port = 0;
    std::string bus;
    std::string name;  // as sent: any bytes (Printable or Utf8Text before showing it)
};

class BridgeBeacons {
  public:
    BridgeBeacons() = default;
    // Looks the export up in the loaded driver module at `driverPath` (its full path, as
    // the library's DllVersion gives it). The module must stay loaded while Find is used:
    // no reference is kept, like the platform's module-handle lookup.
    explicit BridgeBeacons(const std::string& driverPath);

    bool Available() const { return lookup_ != nullptr; }
    // The beacon the driver last heard from `bridge` in this process; none when it heard
    // none or the driver lacks the export.
    std::optional<BridgeBeacon> Find(
        const Tavik::Metrology::Can::TavikCan::Interop::TavikCanBridgeAddress& bridge) const;

  private:
    TavikCANOpen_GetBridgeBeaconFn lookup_ = nullptr;
};

}  // namespace tavikcan::tool
