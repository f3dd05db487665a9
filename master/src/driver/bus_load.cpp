#include "tavikcan/master/bus_load.h"

#include <cstdio>
#include <cstring>

#include "driver/driver_exports.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

std::string Percent(double fraction) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", fraction * 100.0);
    return text;
}

}  // namespace

std::string BusLoadReading::Text() const {
    if (!Timed()) {
        return "untimed bus (no bit rate): no load";
    }
    return Percent(lastSecond) + " over the last second, " + Percent(sinceStart) +
           " since start, at " + std::to_string(bitRate) + " bit/s";
}

BusLoadSource::BusLoadSource(const std::string& driverPath)
    : read_(reinterpret_cast<TavikCANOpen_GetBusLoadFn>(
          FindDriverExport(driverPath, TAVIKCAN_GET_BUS_LOAD_EXPORT))) {}

std::optional<BusLoadReading> BusLoadSource::Read(const TavikCanBridgeAddress& bridge,
                                                  std::int32_t* result) const {
    const ByteArray& ip = bridge.IPAddress();
    if (read_ == nullptr || !ip || ip.size() < 4) {
        if (result != nullptr) {
            *result = TAVIKCAN_RESULT_NOT_SUPPORTED;
        }
        return std::nullopt;
    }
    CAN_IPADDR address{};
    std::memcpy(address.bytes, ip.data(), 4);
    TAVIKCAN_BUS_LOAD record{};
    const std::int32_t code = read_(address, &record);
    if (result != nullptr) {
        *result = code;
    }
    if (code != TAVIKCAN_RESULT_SUCCESS) {
        return std::nullopt;
    }
    BusLoadReading reading;
    reading.bitRate = record.bitRate;
    if (reading.Timed()) {
        reading.lastSecond = record.lastSecondPpm / 1e6;
        reading.sinceStart = record.sinceStartPpm / 1e6;
    }
    return reading;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
