// SDO client (CiA 301): upload and download of one object-dictionary entry, with the
// expedited, segmented and block protocols. Runs entirely on the calling thread; the
// caller holds the node's mailbox transferLock and has opened the mailbox.
#pragma once

#include <chrono>
#include <cstdint>

#include "canopen/sdo_mailbox.h"
#include "canopen/sdo_progress.h"
#include "tavikcan/driver/can_records.h"

namespace tavikcan::open_driver {

class BridgeLink;

namespace canopen {

struct SdoRequest {
    BridgeLink& link;
    SdoMailbox& mailbox;
    std::uint8_t node;  // 1..127
    std::uint16_t index;
    std::uint8_t subIndex;
    std::chrono::milliseconds responseTimeout;  // per response of the node
    std::chrono::milliseconds sendTimeout;      // per frame handed to the bridge
    std::uint32_t blockMinimum;                 // 0: never block transfer
    SdoProgress& progress;                      // bytes moved, per segment or sub-block
};

// Both return TAVIKCAN_RESULT_SUCCESS when the transfer reached an outcome (then in
// `result`, see results.h), or the result of the link (not connected, connection
// lost, time-out of the bridge) with `result` zero.
std::int32_t SdoUpload(const SdoRequest& request, std::uint8_t* buffer, std::uint32_t capacity,
                       CAN_SDORESULT& result);
std::int32_t SdoDownload(const SdoRequest& request, const std::uint8_t* data, std::uint32_t size,
                         CAN_SDORESULT& result);

// CRC-16-CCITT as block transfer uses it (polynomial 0x1021, initial value 0).
std::uint16_t SdoBlockCrc(const std::uint8_t* data, std::size_t size);

}  // namespace canopen
}  // namespace tavikcan::open_driver
