/// \file
/// BusDecoder: CANopen decoding of the whole bus.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// CANopen decoding of the whole bus for `monitor --all`: every frame in words and fields,
/// with the names of a node's EDS (or DCF) where one is given, and its PDOs' values by
/// name where their mapping is known (from the EDS, or read from the node).
///
/// \threading One decoder per stream of frames, used from one thread at a time (it keeps
/// each node's SDO conversation: segment numbers, toggles, block sequence numbers). It calls
/// nothing outside itself and takes no lock.
///
/// The fields of a decoded frame (DecodedFrame::fields), by key. Numbers are unsigned unless
/// said otherwise; texts are UTF-8. Any frame may have
/// \verbatim
///   "problem"    text: what is wrong with the frame (too short, an unknown command, a toggle
///                bit not alternated, a CRC that does not match...), several joined by "; "
///                (the summary ends with the same after "; ");
///   "remote"     true for a remote frame;
///   "data"       text: bytes the decoder shows as they are, in hex ("01 AB").
/// nmt:  "command" (text: "start", "stop", "enter pre-operational", "reset node", "reset
///       communication", "unknown"), "commandSpecifier", "targetNode" (0: all nodes; the
///       frame's node is the target, none for all nodes).
/// sync: "counter" (with DLC 1).
/// time: "millisecondsAfterMidnight", "daysSince1984", "time" (text: "2024-05-01 12:34:56.789").
/// emcy: "errorCode", "errorClass" (text: "current, output side"), "errorMeaning" (text, for
///       the standard codes: "over-current"), "errorRegister", "errorRegisterBits" (text:
///       "generic, current"), "manufacturerData" (text, hex).
/// hb:   "kind" (text: "heartbeat", "boot-up", "guarding request", "guarding reply"),
///       "state" (text: "operational"...), "stateCode", "toggle" (guarding reply).
/// sdo:  "direction" (text: "client to server", "server to client"), "command" (text: what
///       the command byte says: "initiate upload", "upload segment", "block download ack",
///       "abort"...), "commandByte", "index", "subindex", "name" (text: the EDS's name of the
///       entry), "expedited" (bool), "size" (bytes), "value" (the expedited value, or a whole
///       transfer's at its end, by the entry's type: number, bool or text), "segment" (its
///       number in the transfer, from 1), "toggle", "last" (bool), "block" (sub-block number,
///       from 1), "sequence", "ackSequence", "blockSize", "crcSupported" (bool), "crc",
///       "crcMatches" (bool), "unusedBytes", "protocolSwitchThreshold", "abortCode",
///       "abortText" (text, "" for an unknown code), "transferSeen" (false: the frame belongs
///       to a transfer whose start the decoder did not see).
/// pdo:  "pdo" (text: "TPDO1"), then one field per mapped value, keyed by the entry's name
///       ("Digital inputs", or "0x6000:01" without one), valued by its type (a number, bool or
///       text; the bits as a number for an unknown type); "missing" (text: the values a short
///       frame lacks).
/// lss:  "direction" (text: "master to slave", "slave to master"), "command" (text:
///       "switch state global", "answer to configure node id"...), "commandSpecifier",
///       "mode" (text: "waiting", "configuration"), "vendorId", "productCode",
///       "revisionNumber", "serialNumber" (and "...Low", "...High" of identify remote slave),
///       "nodeId", "tableSelector", "tableIndex", "bitRate" (kbit/s), "switchDelay" (ms),
///       "errorCode", "errorText" (text), "specificError", "idNumber", "bitChecked", "lssSub",
///       "lssNext" (texts: "vendor id"...).
/// other: "data" (or "remote").
/// \endverbatim
class BusDecoder {
  public:
    BusDecoder();
    ~BusDecoder();
    /// Moves the decoder, with its state.
    BusDecoder(BusDecoder&&) noexcept;
    /// Moves the decoder, with its state.
    BusDecoder& operator=(BusDecoder&&) noexcept;

    /// The EDS (or DCF) of `node`: entry names and data types for its SDO transfers and PDO
    /// values, and the layout of its PDOs from the file's values (COB-IDs with $NODEID
    /// resolved for `node`, mapping entries), where the file gives them. Replaces what an
    /// earlier file said of the node; keeps what SetPdo said. The file is copied. A node id
    /// outside 1..127 is ignored. PDOs on identifiers CANopen keeps for other services (NMT,
    /// SYNC, TIME, SDO, error control, LSS) are left out.
    void AddNodeDescription(std::uint8_t node, const eds::EdsFile& file);
    /// A PDO as the node holds it (read from it): replaces what an EDS said for the same
    /// identifier, and whatever was known of the same PDO of the node at another identifier.
    /// Values without a name or data type get those of the node's EDS where it was given.
    /// As above, a PDO on an identifier of another service is left out.
    void SetPdo(PdoLayout layout);

    /// The service and node of a frame, by its identifier alone (no state; an NMT command's
    /// node is its target, from its second byte): cheap, for filters that run before
    /// decoding. Decode gives the same service and node.
    Service ServiceOf(const BusFrame& frame) const;
    /// The node of a frame by its identifier alone (see ServiceOf); none for a frame of no node.
    std::optional<std::uint8_t> NodeOf(const BusFrame& frame) const;

    /// The PDOs known now (from the files and SetPdo), by node, TPDOs before RPDOs, by
    /// number.
    std::vector<PdoLayout> Pdos() const;
    /// The file AddNodeDescription gave for `node`; null without one.
    std::shared_ptr<const eds::EdsFile> NodeDescription(std::uint8_t node) const;

    /// The frame in words and fields. Frames of one bus go through in bus order: an SDO
    /// segment is numbered from the transfer's initiate the decoder saw.
    DecodedFrame Decode(const BusFrame& frame);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
