// Loads the open driver library the way a host does (by path, at run time) and binds
// its 24 entry points and its optional exports, so that tests can call them directly and unload the
// library.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tavikcan/driver/can_entry_points.h"
#include "tavikcan/open_driver/results.h"

namespace open_driver_test {

struct EntryPoints {
    CAN_EnumerateBridgesFn EnumerateBridges = nullptr;
    CAN_ConnectFn Connect = nullptr;
    CAN_DisconnectFn Disconnect = nullptr;
    CAN_SetTCPTimeoutFn SetTCPTimeout = nullptr;
    CAN_GetFirmwareVersionFn GetFirmwareVersion = nullptr;
    CAN_GetBridgeConfigurationFn GetBridgeConfiguration = nullptr;
    CAN_SetBridgeConfigurationFn SetBridgeConfiguration = nullptr;
    CAN_ResetBridgeFn ResetBridge = nullptr;
    CAN_SetIPAddressFn SetIPAddress = nullptr;
    CAN_GetLastBridgeErrorFn GetLastBridgeError = nullptr;
    CAN_GetBridgeResetCodeFn GetBridgeResetCode = nullptr;
    CAN_TransmitPDOFn TransmitPDO = nullptr;
    CAN_RequestPDOFn RequestPDO = nullptr;
    CAN_RegisterPDOFn RegisterPDO = nullptr;
    CAN_UnregisterPDOsFn UnregisterPDOs = nullptr;
    CAN_SetPDOBufferSizeFn SetPDOBufferSize = nullptr;
    CAN_GetPDOFn GetPDO = nullptr;
    CAN_SDOReadFn SDORead = nullptr;
    CAN_SDOWriteFn SDOWrite = nullptr;
    CAN_EnumerateNodesFn EnumerateNodes = nullptr;
    CAN_FindNodeFn FindNode = nullptr;
    CAN_SetNodeStateFn SetNodeState = nullptr;
    CAN_GetNodeStateFn GetNodeState = nullptr;
    CAN_RegisterEventsFn RegisterEvents = nullptr;
    // The driver's optional exports (results.h); this driver has them.
    TavikCANOpen_GetBridgeBeaconFn GetBridgeBeacon = nullptr;
    TavikCANOpen_GetBusLoadFn GetBusLoad = nullptr;
    TavikCANOpen_GetSdoProgressFn GetSdoProgress = nullptr;
    TavikCANOpen_CancelSdoFn CancelSdo = nullptr;
    TavikCANOpen_StartCaptureFn StartCapture = nullptr;
    TavikCANOpen_ReadCaptureFn ReadCapture = nullptr;
    TavikCANOpen_StopCaptureFn StopCapture = nullptr;
};

class DriverLibrary {
  public:
    DriverLibrary() = default;
    ~DriverLibrary() { Unload(); }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Loads the driver built beside the test executable; false (with `error`) when it
    // cannot be loaded or an entry point is missing.
    bool Load(std::string& error);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    const EntryPoints& Api() const { return api_; }

    // Full path of the driver beside the test executable.
    static std::string Path();
    // Whether the driver is loaded in the process (asks without loading it).
    static bool IsLoadedInProcess();

  private:
    void* handle_ = nullptr;
    EntryPoints api_;
};

void SetEnvironment(const std::string& name, const std::string& value);
void ClearEnvironment(const std::string& name);

// A UDP port on loopback that nothing uses right now (for a beacon channel of one test).
std::uint16_t FreeUdpPort();
// A TCP port on loopback where nothing listens (picked and released again).
std::uint16_t UnusedTcpPort();

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace open_driver_test
