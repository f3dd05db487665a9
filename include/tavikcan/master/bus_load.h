/// \file
/// The load of the bridge's bus, from the open driver's optional export
/// TavikCANOpen_GetBusLoad (tavikcan/open_driver/results.h), which asks the bridge with
/// the `< getbusload >` extension. Another driver lacks the export and a stock socketcand
/// bridge the command: then there is no reading, which is no error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The load of the bridge's bus, as the open driver reports it.
struct BusLoadReading {
    std::uint32_t bitRate = 0;  ///< bit/s; 0: the bus keeps no time and has no load
    double lastSecond = 0;      ///< fraction 0..1 of the last second the bus was busy
    double sinceStart = 0;      ///< fraction of the time since the bus started at its rate

    /// Whether the bus keeps time (and so has a load).
    bool Timed() const { return bitRate > 0; }
    /// "12.3 % over the last second, 10.1 % since start, at 125000 bit/s", or
    /// "untimed bus (no bit rate): no load".
    std::string Text() const;
};

/// The bus load of the open driver (TavikCANOpen_GetBusLoad), where the loaded driver has
/// the export.
class BusLoadSource {
  public:
    BusLoadSource() = default;
    /// Looks the export up in the loaded driver module at `driverPath` (see
    /// FindDriverExport: the module must stay loaded while this is used).
    explicit BusLoadSource(const std::string& driverPath);

    /// Whether the loaded driver has the export.
    bool Available() const { return read_ != nullptr; }
    /// The bus load of `bridge` (connected now); none when the driver lacks the export or
    /// the bridge the command, or the call fails (`result` then says why, if given).
    std::optional<BusLoadReading> Read(
        const Tavik::Metrology::Can::TavikCan::Interop::TavikCanBridgeAddress& bridge,
        std::int32_t* result = nullptr) const;

  private:
    TavikCANOpen_GetBusLoadFn read_ = nullptr;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
