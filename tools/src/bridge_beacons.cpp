#include "bridge_beacons.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

void* FindExport(const std::string& path, const char* name) {
    if (path.empty()) {
        return nullptr;
    }
#ifdef _WIN32
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    HMODULE module = GetModuleHandleW(wide.c_str());
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
#else
    // RTLD_NOLOAD finds the module the library loaded without loading anything; the
    // reference it counts is given back at once (the library holds its own).
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    dlclose(module);
    return symbol;
#endif
}

}  // namespace

BridgeBeacons::BridgeBeacons(const std::string& driverPath)
    : lookup_(reinterpret_cast<TavikCANOpen_GetBridgeBeaconFn>(
          FindExport(driverPath, TAVIKCAN_GET_BRIDGE_BEACON_EXPORT))) {}

std::optional<BridgeBeacon> BridgeBeacons::Find(const TavikCanBridgeAddress& bridge) const {
    const ByteArray& ip = bridge.IPAddress();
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
