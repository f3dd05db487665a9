/*
 * Resolves the driver's optional beacon export to a function pointer once, in the constructor, and
 * has Find turn a bridge's IP address into a driver record and copy that into a BridgeBeacon.
 */
#include "bridge_beacons.h"

#include <cstring>

#include "master_names.h"
#include "tavikcan/master/open_driver_extensions.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

BridgeBeacons::BridgeBeacons(const std::string& driverPath)
    : lookup_(reinterpret_cast<TavikCANOpen_GetBridgeBeaconFn>(
          OpenDriverExtensions(driverPath).Find(TAVIKCAN_GET_BRIDGE_BEACON_EXPORT))) {}

std::optional<BridgeBeacon> BridgeBeacons::Find(const TavikCanBridgeAddress& bridge) const {
    const ByteArray& ip = bridge.IPAddress();
    // `!ip` is tested before size(), and fewer than 4 bytes are turned away because the memcpy
    // below copies exactly 4.
    if (lookup_ == nullptr || !ip || ip.size() < 4) {
        return std::nullopt;
    }
    CAN_IPADDR address{};
    std::memcpy(address.bytes, ip.data(), 4);
    TAVIKCAN_BRIDGE_BEACON record{};
    if (lookup_(address, &record) != TAVIKCAN_RESULT_SUCCESS) {
        return std::nullopt;
    }
    // Whatever the driver wrote, the texts end inside their fields.
    BridgeBeacon beacon;
    beacon.port = record.port;
    beacon.bus.assign(record.bus, strnlen(record.bus, sizeof record.bus));
    beacon.name.assign(record.name, strnlen(record.name, sizeof record.name));
    return beacon;
}

}  // namespace tavikcan::tool
