/// \file
/// TavikCanSdo: one SDO transfer as the host describes it, and where its outcome lands.
/// A plain holder without validation; the library writes Result (and Data for reads
/// below 1024 bytes) into the object the host passed. Not for concurrent use during
/// a transfer.
#pragma once

#include <cstdint>
#include <memory>

#include "tavikcan/core/array.h"
#include "tavikcan/core/tavik_can_sdo_result.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// One SDO transfer as the host describes it (node, index, subindex, buffer), and where
/// its outcome lands: SdoRead and SdoWrite write Result (and a read's Data) into it.
/// A plain holder without validation; not for use by two transfers at once.
class TavikCanSdo {
  public:
    TavikCanSdo() = default;

    /// The node id of the SDO server, 1..127.
    std::uint8_t NodeId() const noexcept { return nodeId; }
    /// Sets the node id.
    void NodeId(std::uint8_t value) noexcept { nodeId = value; }

    /// Object-dictionary index; the driver receives all 32 bits.
    std::uint32_t Index() const noexcept { return index; }
    /// Sets the index.
    void Index(std::uint32_t value) noexcept { index = value; }

    /// Subindex; the driver receives its low 8 bits, messages show all 32.
    std::uint32_t SubIndex() const noexcept { return subIndex; }
    /// Sets the subindex.
    void SubIndex(std::uint32_t value) noexcept { subIndex = value; }

    /// Write: bytes of Data to send. Read: bytes the driver may deliver.
    std::int32_t BufferSize() const noexcept { return bufferSize; }
    /// Sets the buffer size, in bytes.
    void BufferSize(std::int32_t value) noexcept { bufferSize = value; }

    /// Outcome of the last attempt the driver completed; none before any.
    const std::shared_ptr<TavikCanSdoResult>& Result() const noexcept { return result; }
    /// Sets the result (shared, not copied).
    void Result(std::shared_ptr<TavikCanSdoResult> value) noexcept { result = std::move(value); }

    /// Write: the bytes to send. Read: the bytes received.
    const ByteArray& Data() const noexcept { return data; }
    /// Sets the data (the array itself, shared).
    void Data(ByteArray value) noexcept { data = std::move(value); }

  private:
    std::uint8_t nodeId = 0;
    std::uint32_t index = 0;
    std::uint32_t subIndex = 0;
    std::int32_t bufferSize = 0;
    std::shared_ptr<TavikCanSdoResult> result;
    ByteArray data;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
