/// \file
/// TavikCanPdo: a process data object (COB-ID and up to 8 payload bytes), shared by
/// reference between the host and the library.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/core/array.h"
#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

class TAVIKCAN_API TavikCanPdo {
  public:
    TavikCanPdo() = default;
    virtual ~TavikCanPdo() = default;

    std::uint32_t CobId() const noexcept { return cobId; }
    void CobId(std::uint32_t value) noexcept { cobId = value; }

    /// Held for the host only: never sent to the driver, never set from a record.
    std::int32_t Rtr() const noexcept { return rtr; }
    void Rtr(std::int32_t value) noexcept { rtr = value; }

    /// Number of payload bytes, 0 to 8.
    std::uint8_t Size() const noexcept { return size; }
    void Size(std::uint8_t value) noexcept { size = value; }

    /// Payload; for TransmitPdo it holds at least Size bytes.
    const ByteArray& Data() const noexcept { return data; }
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
