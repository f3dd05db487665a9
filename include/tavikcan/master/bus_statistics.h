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

struct Tally {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;  ///< data bytes (a remote frame carries none)
};

/// An identifier as the statistics key it: the 29-bit ones after all 11-bit ones (the
/// order of the members is the order of the keys).
struct IdKey {
    bool extended = false;
    std::uint32_t id = 0;

    friend auto operator<=>(const IdKey&, const IdKey&) = default;
};

inline constexpr std::size_t kServiceCount = static_cast<std::size_t>(Service::kOther) + 1;

class BusStatistics {
  public:
    void Count(const BusFrame& frame, Service service);
    void CountBusError() { ++busErrors_; }
    void Clear() { *this = BusStatistics(); }

    const Tally& Total() const { return total_; }
    std::uint64_t Sent() const { return sent_; }
    std::uint64_t BusErrors() const { return busErrors_; }
    const std::map<IdKey, Tally>& PerId() const { return perId_; }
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
