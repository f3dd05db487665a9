// SDO frames in words, with the conversation they belong to: a node's default SDO channel
// (client to server on 0x600 + node, server to client on 0x580 + node) carries one transfer
// at a time, so that the frames of both directions together tell which transfer a segment
// belongs to, its number, whether its toggle bit alternated, where a block transfer's
// sub-blocks begin and end, and whether a block's CRC matches its data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// CRC-16-CCITT as SDO block transfers use it (polynomial 0x1021, initial value 0), over
// `bytes`, continuing from `crc`.
std::uint16_t SdoBlockCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

class SdoConversation {
  public:
    SdoConversation();
    ~SdoConversation();
    SdoConversation(SdoConversation&&) noexcept;
    SdoConversation& operator=(SdoConversation&&) noexcept;

    // One frame of the conversation with `node`: from its server (0x580 + node) or to it
    // (0x600 + node). `names`, when not null, names the entries and gives their data types
    // (expedited values, and values of whole transfers up to kValueBytes, are shown by it).
    // Frames shorter than 8 bytes are shown as far as they go and leave the conversation as
    // it was.
    DecodedFrame Decode(const BusFrame& frame, std::uint8_t node, bool fromServer,
                        const eds::EdsFile* names);

    // The largest segmented or block transfer whose value is shown at its end.
    static constexpr std::size_t kValueBytes = 1024;

  private:
    struct Transfer;
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
