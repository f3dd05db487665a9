#include "tavikcan/master/sdo_progress.h"

#include <cstring>

#include "driver/driver_exports.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

SdoProgressSource::SdoProgressSource(const std::string& driverPath,
                                     const TavikCanBridgeAddress& bridge)
    : lookup_(reinterpret_cast<TavikCANOpen_GetSdoProgressFn>(
          FindDriverExport(driverPath, TAVIKCAN_GET_SDO_PROGRESS_EXPORT))) {
    const ByteArray& ip = bridge.IPAddress();
    if (!ip || ip.size() < 4) {
        lookup_ = nullptr;
        return;
    }
    std::memcpy(bridge_.bytes, ip.data(), 4);
}

std::optional<TAVIKCAN_SDO_PROGRESS> SdoProgressSource::Ask(std::uint8_t node) const {
    TAVIKCAN_SDO_PROGRESS record{};
    if (lookup_ == nullptr || lookup_(bridge_, node, &record) != TAVIKCAN_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return record;
}

std::optional<ProgressFigures> SdoProgressSource::Poll(std::uint8_t node) const {
    const auto record = Ask(node);
    if (!record || record->active == 0) {
        return std::nullopt;
    }
    return ProgressFigures{record->done, record->total, record->transfer};
}

std::optional<ProgressFigures> SdoProgressSource::Last(std::uint8_t node) const {
    const auto record = Ask(node);
    if (!record || record->transfer == 0) {
        return std::nullopt;
    }
    return ProgressFigures{record->done, record->total, record->transfer};
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
