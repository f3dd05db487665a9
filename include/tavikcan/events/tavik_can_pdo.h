/// \file
/// TavikCanPdo: a process data object (COB-ID and up to 8 payload bytes), shared by
/// reference between the host and the library.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/core/array.h"
#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// A process data object: a COB-ID and up to 8 payload bytes, shared by reference between
/// the host and the library (TransmitPdo, RequestPdo, RegisterPdo, GetPdo, the PDO subscriber).
class TAVIKCAN_API TavikCanPdo {
  public:
    TavikCanPdo() = default;
    virtual ~TavikCanPdo() = default;

    /// The COB-ID: an 11-bit identifier, or a 29-bit one as the driver encodes it.
    std::uint32_t CobId() const noexcept { return cobId; }
    /// Sets the COB-ID.
    void CobId(std::uint32_t value) noexcept { cobId = value; }

    /// Held for the host only: never sent to the driver, never set from a record.
    std::int32_t Rtr() const noexcept { return rtr; }
    /// Sets the host's RTR value.
    void Rtr(std::int32_t value) noexcept { rtr = value; }

    /// Number of payload bytes, 0 to 8.
    std::uint8_t Size() const noexcept { return size; }
    /// Sets the number of payload bytes.
    void Size(std::uint8_t value) noexcept { size = value; }

    /// Payload; for TransmitPdo it holds at least Size bytes.
    const ByteArray& Data() const noexcept { return data; }
    /// Sets the payload (the array itself, shared).
    void Data(ByteArray value) noexcept { data = std::move(value); }

    /// "CobID: 181 Data: 01-ab-00": every byte of Data, whatever Size says.
    virtual std::string ToString() const;

  private:
    std::uint32_t cobId = 0;
    std::int32_t rtr = 0;
    std::uint8_t size = 0;
    ByteArray data;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
