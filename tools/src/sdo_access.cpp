/*
 * Wraps the library's SDO calls so that callers deal in plain byte vectors and spans. Each
 * function fills a request object, runs the transfer through RunInterruptible under a readable
 * name, and lets errors pass to the caller; a read then cuts the data down to the size reported.
 */
#include "sdo_access.h"

#include <algorithm>
#include <string>

#include "output.h"
#include "transfer_interrupt.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// "SDO read of node 5 0x1018:01", as an interruption names the transfer.
std::string TransferName(const char* kind, std::uint8_t node, std::uint16_t index,
                         std::uint8_t subindex) {
    return std::string(kind) + " node " + std::to_string(node) + " 0x" + Hex(index, 4) + ":" +
           Hex(subindex, 2);
}

}  // namespace

std::vector<std::uint8_t> ReadObject(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                                     std::uint8_t subindex, std::int32_t limit) {
    auto sdo = std::make_shared<TavikCanSdo>();
    sdo->NodeId(node);
    sdo->Index(index);
    sdo->SubIndex(subindex);
    sdo->BufferSize(limit);
    // Reads of 1024 bytes and more land in the caller's array itself.
    if (limit >= 1024) {
        // For smaller limits no array is supplied, so Data may still be null when it is read back
        // below.
        sdo->Data(ByteArray(static_cast<std::size_t>(limit)));
    }
    RunInterruptible(node, TransferName("SDO read of", node, index, subindex),
                     [&] { can.SdoRead(sdo); });
    const ByteArray& data = sdo->Data();
    std::size_t size = 0;
    // The array can be longer than the entry: with a limit of 4096 and a result of 8 bytes, only
    // the first 8 are returned. The minimum keeps the copy inside the array, and a missing result
    // or a size of 0 or less gives an empty vector.
    if (sdo->Result() && sdo->Result()->Size() > 0) {
        size = std::min(static_cast<std::size_t>(sdo->Result()->Size()), data ? data.size() : 0);
    }
    return data ? std::vector<std::uint8_t>(data.begin(), data.begin() + size)
                : std::vector<std::uint8_t>{};
}

void WriteObject(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                 std::uint8_t subindex, std::span<const std::uint8_t> bytes) {
    auto sdo = std::make_shared<TavikCanSdo>();
    sdo->NodeId(node);
    sdo->Index(index);
    sdo->SubIndex(subindex);
    sdo->BufferSize(static_cast<std::int32_t>(bytes.size()));
    sdo->Data(ByteArray::CopyOf(bytes));
    RunInterruptible(node, TransferName("SDO write to", node, index, subindex),
                     [&] { can.SdoWrite(sdo); });
}

}  // namespace tavikcan::tool
