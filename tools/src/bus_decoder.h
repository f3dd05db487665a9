// CANopen decoding of the whole bus for `monitor --all`: every frame in words and fields,
// with the names of a node's EDS (or DCF) where one is given, and its PDOs' values by
// name where their mapping is known (from the EDS, or read from the node).
//
// Threading: one decoder per stream of frames, used from one thread at a time (it keeps
// each node's SDO conversation: segment numbers, toggles, block sequence numbers).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "bus_frame.h"
#include "tavikcan/eds/eds_file.h"

namespace tavikcan::tool {

class BusDecoder {
  public:
    BusDecoder();
    ~BusDecoder();
    BusDecoder(BusDecoder&&) noexcept;
    BusDecoder& operator=(BusDecoder&&) noexcept;

    // The EDS (or DCF) of `node`: entry names for its SDO transfers and emergencies, and
    // the layout of its PDOs from the file's values (COB-IDs with $NODEID resolved for
    // `node`, mapping entries), where the file gives them.
    void AddNodeDescription(std::uint8_t node, const eds::EdsFile& file);
    // A PDO as the node holds it (read from it): replaces what an EDS said for the same
    // identifier.
    void SetPdo(PdoLayout layout);

    // The service and node of a frame, by its identifier alone (no state): cheap, for
    // filters that run before decoding.
    Service ServiceOf(const BusFrame& frame) const;
    std::optional<std::uint8_t> NodeOf(const BusFrame& frame) const;

    // The frame in words and fields. Frames of one bus go through in bus order: an SDO
    // segment is numbered from the transfer's initiate the decoder saw.
    DecodedFrame Decode(const BusFrame& frame);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavikcan::tool
