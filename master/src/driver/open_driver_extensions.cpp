#include "tavikcan/master/open_driver_extensions.h"

#include <cstring>

#include "driver/driver_exports.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

std::string LoadedModule(Interop::TavikCanInterface& can) {
    const auto version = can.DllVersion();
    return version ? version->FileName() : std::string();
}

}  // namespace

OpenDriverExtensions::OpenDriverExtensions(Interop::TavikCanInterface& can)
    : OpenDriverExtensions(LoadedModule(can)) {}

OpenDriverExtensions::OpenDriverExtensions(std::string driverPath)
    : driverPath_(std::move(driverPath)),
      cancel_(reinterpret_cast<TavikCANOpen_CancelSdoFn>(
          FindDriverExport(driverPath_, TAVIKCAN_CANCEL_SDO_EXPORT))) {}

void* OpenDriverExtensions::Find(const char* name) const {
    return FindDriverExport(driverPath_, name);
}

SdoProgressSource OpenDriverExtensions::SdoProgress(
    const Interop::TavikCanBridgeAddress& bridge) const {
    return SdoProgressSource(driverPath_, bridge);
}

BusLoadSource OpenDriverExtensions::BusLoad() const {
    return BusLoadSource(driverPath_);
}

std::unique_ptr<CaptureSource> OpenDriverExtensions::Capture() const {
    return std::make_unique<CaptureSource>(driverPath_);
}

std::int32_t OpenDriverExtensions::CancelSdo(const Interop::TavikCanBridgeAddress& bridge,
                                             std::uint8_t node) const {
    if (cancel_ == nullptr) {
        return TAVIKCAN_RESULT_NOT_SUPPORTED;
    }
    return cancel_(BridgeIpAddress(bridge), node);
}

CAN_IPADDR BridgeIpAddress(const Interop::TavikCanBridgeAddress& bridge) {
    CAN_IPADDR address{};
    const Interop::ByteArray& ip = bridge.IPAddress();
    if (ip && ip.size() >= 4) {
        std::memcpy(address.bytes, ip.data(), 4);
    }
    return address;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
