/// \file
/// OpenDriverExtensions: the open driver's optional exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The open driver's optional exports beyond the 24 entry points (tavikcan/open_driver/
/// results.h: SDO progress, bus load, the whole bus, SDO cancel, bridge beacons). The client
/// library does not bind them, so they are looked up by name in the driver module the
/// client library has loaded. Another driver lacks them: each lookup then says so (null,
/// Available() false), and a caller does without. Nothing is loaded and no reference is
/// kept: what is found is good while the TavikCanInterface keeps the driver loaded.
///
/// \threading const calls from any thread. The lookups do not call the driver; CancelSdo
/// does, with no lock held, and may come from any thread while a transfer blocks another.
class OpenDriverExtensions {
  public:
    /// The exports of the driver `can` has loaded (its DllVersion names the module); none
    /// before Load or when the client library cannot tell the module.
    explicit OpenDriverExtensions(Interop::TavikCanInterface& can);
    /// The exports of the loaded module at `driverPath` (its full path).
    explicit OpenDriverExtensions(std::string driverPath);

    /// The full path of the driver module the exports are looked up in; empty when none.
    const std::string& DriverPath() const { return driverPath_; }
    /// The export `name`, or null when the module is not loaded or lacks it.
    void* Find(const char* name) const;

    /// SDO progress of transfers through `bridge` (TavikCANOpen_GetSdoProgress).
    SdoProgressSource SdoProgress(const Interop::TavikCanBridgeAddress& bridge) const;
    /// The bridge's bus load (TavikCANOpen_GetBusLoad).
    BusLoadSource BusLoad() const;
    /// The whole bus (TavikCANOpen_StartCapture, ReadCapture, StopCapture).
    std::unique_ptr<CaptureSource> Capture() const;

    /// Whether the driver can end a running SDO transfer (TavikCANOpen_CancelSdo).
    bool CanCancelSdo() const { return cancel_ != nullptr; }
    /// Ends the SDO transfer to `node` through `bridge` that runs now, with an SDO abort to
    /// the node; its call then returns with the driver's "cancelled" result. The driver's
    /// result code (TAVIKCAN_RESULT_NOT_SUPPORTED without the export).
    std::int32_t CancelSdo(const Interop::TavikCanBridgeAddress& bridge, std::uint8_t node) const;

  private:
    std::string driverPath_;
    TavikCANOpen_CancelSdoFn cancel_ = nullptr;
};

/// The bridge address as the driver's exports take it.
CAN_IPADDR BridgeIpAddress(const Interop::TavikCanBridgeAddress& bridge);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
