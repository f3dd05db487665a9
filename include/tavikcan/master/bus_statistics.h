/// \file
/// What `monitor --all` counts of the frames it shows: frames and data bytes per
/// identifier and per CANopen service, the host's own, and the bus errors. Plain data:
/// the command prints it, once a second (--stats) and at the end.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Frames and data bytes counted.
struct Tally {
    std::uint64_t frames = 0;  ///< frames
    std::uint64_t bytes = 0;   ///< data bytes (a remote frame carries none)
};

/// An identifier as the statistics key it: the 29-bit ones after all 11-bit ones (the
/// order of the members is the order of the keys).
struct IdKey {
    bool extended = false;  ///< 29-bit identifier
    std::uint32_t id = 0;   ///< the identifier

    friend auto operator<=>(const IdKey&, const IdKey&) = default;
};

/// The number of services (Service::kOther the last).
inline constexpr std::size_t kServiceCount = static_cast<std::size_t>(Service::kOther) + 1;

/// The bus in numbers, as `monitor --all` sums it up: frames and bytes in all, by
/// identifier and by service, frames the host sent, bus errors. Used from one thread.
class BusStatistics {
  public:
    /// Counts one frame of `service`.
    void Count(const BusFrame& frame, Service service);
    /// Counts one bus error the bridge reported.
    void CountBusError() { ++busErrors_; }
    /// Starts over from zero.
    void Clear() { *this = BusStatistics(); }

    /// Every frame counted.
    const Tally& Total() const { return total_; }
    /// Frames the host itself sent (BusFrame::sent).
    std::uint64_t Sent() const { return sent_; }
    /// Bus errors counted.
    std::uint64_t BusErrors() const { return busErrors_; }
    /// Frames by identifier, in key order.
    const std::map<IdKey, Tally>& PerId() const { return perId_; }
    /// Frames of `service`.
    const Tally& Of(Service service) const {
        return perService_[static_cast<std::size_t>(service)];
    }

  private:
    Tally total_;
    std::uint64_t sent_ = 0;
    std::uint64_t busErrors_ = 0;
    std::map<IdKey, Tally> perId_;
    std::array<Tally, kServiceCount> perService_{};
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
