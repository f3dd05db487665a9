/// \file
/// TavikCanEmergency: one emergency message (CANopen EMCY) with what the driver's
/// notification said about it.
#pragma once

#include <cstdint>

#include "tavikcan/core/array.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// One emergency message (CANopen EMCY) with what the driver's notification said about it,
/// as an EmergencyReceivedCallback of TavikCanInterface receives it.
class TavikCanEmergency {
  public:
    TavikCanEmergency() = default;

    /// The node that sent the message (1..127); 0 for an error frame the bridge reported.
    std::uint8_t NodeId() const noexcept { return nodeId; }
    /// Sets the node id.
    void NodeId(std::uint8_t value) noexcept { nodeId = value; }

    /// The driver's error type of the notification.
    std::int32_t ErrorType() const noexcept { return errorType; }
    /// Sets the error type.
    void ErrorType(std::int32_t value) noexcept { errorType = value; }

    /// The driver's bridge error of the notification.
    std::int32_t BridgeError() const noexcept { return bridgeError; }
    /// Sets the bridge error.
    void BridgeError(std::int32_t value) noexcept { bridgeError = value; }

    /// The emergency error code (negative when its top bit is set).
    std::int32_t ErrorCode() const noexcept { return errorCode; }
    /// Sets the emergency error code.
    void ErrorCode(std::int32_t value) noexcept { errorCode = value; }

    /// The node's error register (object 0x1001).
    std::uint8_t ErrorRegister() const noexcept { return errorRegister; }
    /// Sets the error register.
    void ErrorRegister(std::uint8_t value) noexcept { errorRegister = value; }

    /// Manufacturer-specific error field: exactly 5 bytes in objects the library builds.
    ByteArray ManufacturerErrorField;

  private:
    std::uint8_t nodeId = 0;
    std::int32_t errorType = 0;
    std::int32_t bridgeError = 0;
    std::int32_t errorCode = 0;
    std::uint8_t errorRegister = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
