/*
 * Adds each counted frame to the total, its identifier and its service; remote frames add no
 * bytes.
 */
#include "tavikcan/master/bus_statistics.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

void BusStatistics::Count(const BusFrame& frame, Service service) {
    const std::uint64_t bytes = frame.remote ? 0 : frame.dlc;
    const auto add = [bytes](Tally& tally) {
        ++tally.frames;
        tally.bytes += bytes;
    };
    add(total_);
    // The flag keeps standard and extended frames of equal number apart.
    add(perId_[IdKey{frame.extended, frame.id}]);
    const auto index = static_cast<std::size_t>(service);
    if (index < perService_.size())
        add(perService_[index]);
    if (frame.sent)
        ++sent_;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
