/// \file
/// TavikCanBridgeAddress: a bridge's IPv4 and MAC address. The arrays are shared with
/// whoever set them: the setters store the caller's array itself.
#pragma once

#include <string>

#include "tavikcan/core/array.h"
#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// A bridge's IPv4 and MAC address, as CAN_EnumerateBridges reports it and Connect takes it.
/// The setters store the caller's array itself, so the address shares it.
class TAVIKCAN_API TavikCanBridgeAddress {
  public:
    TavikCanBridgeAddress() = default;
    virtual ~TavikCanBridgeAddress() = default;

    /// IPv4 address, leftmost number of the dotted form first (4 bytes when the
    /// library made it); none in a new object.
    const ByteArray& IPAddress() const noexcept { return ipAddress; }
    /// Sets the IPv4 address (the array itself, shared).
    void IPAddress(ByteArray value) noexcept { ipAddress = std::move(value); }

    /// MAC address, first byte of the written form first (6 bytes when the library
    /// made it); none in a new object.
    const ByteArray& MacAddress() const noexcept { return macAddress; }
    /// Sets the MAC address (the array itself, shared).
    void MacAddress(ByteArray value) noexcept { macAddress = std::move(value); }

    /// "10.0.0.5 MAC: 00-1A-2B-3C-4D-5E". Reads only the first 4 and 6 bytes; an
    /// absent or short array never reads past its end (see the definition).
    virtual std::string ToString() const;

  private:
    ByteArray ipAddress;
    ByteArray macAddress;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
