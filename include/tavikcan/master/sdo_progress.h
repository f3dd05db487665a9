/// \file
/// How far an SDO transfer of this process has come, from the open driver's optional
/// export TavikCANOpen_GetSdoProgress (tavikcan/open_driver/results.h), looked up in the
/// driver module the library loaded. Another driver lacks it, and then nothing is known
/// (a front end then draws no progress bar).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Where a transfer stands, as the driver tells it.
struct ProgressFigures {
    std::uint64_t done = 0;      ///< bytes moved so far
    std::uint64_t total = 0;     ///< 0 while unknown
    std::uint32_t transfer = 0;  ///< changes when the library retries
};

/// The SDO progress of the open driver (TavikCANOpen_GetSdoProgress), where the loaded
/// driver has the export: how far a blocking transfer has come, asked from another thread.
class SdoProgressSource {
  public:
    /// The export of the loaded driver at `driverPath` (as Session::DriverPath gives it),
    /// for transfers through `bridge`. The module must stay loaded while Poll is used.
    SdoProgressSource(
        const std::string& driverPath,
        const Tavik::Metrology::Can::TavikCan::Interop::TavikCanBridgeAddress& bridge);

    /// Whether the loaded driver has the export.
    bool Available() const { return lookup_ != nullptr; }
    /// The transfer to `node` that runs now; none when none runs or nothing is known.
    /// Safe from any thread.
    std::optional<ProgressFigures> Poll(std::uint8_t node) const;
    /// The figures of the node's transfer that runs now or, when none runs, of its last
    /// one (an overrun read knows the object's size from them).
    std::optional<ProgressFigures> Last(std::uint8_t node) const;

  private:
    std::optional<TAVIKCAN_SDO_PROGRESS> Ask(std::uint8_t node) const;

    TavikCANOpen_GetSdoProgressFn lookup_ = nullptr;
    CAN_IPADDR bridge_{};
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
