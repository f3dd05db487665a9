/// \file
/// Frames of the whole bus as `monitor --all` sees them, and what CANopen makes of each:
/// the service by identifier (the predefined connection set, and the PDO identifiers a
/// node's EDS or its own PDO parameters name), the node, and the frame decoded in words
/// and fields. Plain data in, plain data out: no printing, no JSON, no command line, so
/// that any front end can show it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One frame as the bridge delivered it (or as the host sent it).
struct BusFrame {
    std::int64_t timeMicros = 0;  ///< since the epoch: the bridge's time stamp, or the host's
    bool bridgeTime = false;      ///< timeMicros is the bridge's own
    std::uint32_t id = 0;         ///< 11 bits, or 29 with `extended`
    bool extended = false;        ///< 29-bit identifier
    bool remote = false;          ///< a remote (RTR) frame
    std::uint8_t dlc = 0;         ///< 0..8; a remote frame's requested length
    std::array<std::uint8_t, 8> data{};  ///< the data; the first `dlc` bytes count
    bool sent = false;                   ///< the host itself sent it
};

/// CANopen services, as `--service` names them: "nmt", "sync", "time", "emcy", "pdo", "sdo",
/// "hb" (heartbeat, boot-up and node guarding), "lss"; "other" for an identifier CANopen
/// gives no meaning.
enum class Service { kNmt, kSync, kTime, kEmcy, kPdo, kSdo, kHeartbeat, kLss, kOther };

/// "nmt", ... as above.
const char* ServiceName(Service service);
/// The service named `name` (as ServiceName gives it); none for another name.
std::optional<Service> ParseServiceName(std::string_view name);

/// One value of a PDO as a node maps it: which entry, its bits, its name and data type
/// where an EDS file tells them.
struct PdoValueLayout {
    std::uint16_t index = 0;     ///< the mapped object's index
    std::uint8_t subindex = 0;   ///< its subindex
    std::uint8_t bits = 0;       ///< its length in bits
    std::string name;            ///< empty: unknown
    std::uint16_t dataType = 0;  ///< CANopen data type code; 0: unknown (shown as hex)
};

/// One PDO of a node on the bus: its identifier and the values in it, in order.
struct PdoLayout {
    std::uint32_t cobId = 0;             ///< the frame's identifier (bits 0..28)
    bool extended = false;               ///< 29-bit identifier
    std::uint8_t node = 0;               ///< the node whose PDO it is
    bool transmit = true;                ///< a TPDO of `node` (else one of its RPDOs)
    std::uint16_t number = 1;            ///< TPDO1, RPDO3, ...
    std::vector<PdoValueLayout> values;  ///< the mapped values, in the frame's order
};

/// A field of a decoded frame: a number, a text or a truth value.
using FieldValue = std::variant<std::int64_t, std::uint64_t, double, std::string, bool>;
/// One field of a decoded frame: its key and its value.
struct DecodedField {
    std::string key;   ///< "command", "node", "index", "abortCode", "state", a PDO value's name...
    FieldValue value;  ///< a number, text or truth value
};

/// One value of a decoded PDO frame: the entry it comes from and the value as the summary
/// shows it. Its number (or text) is the field at `field` of DecodedFrame::fields.
struct DecodedPdoValue {
    std::uint16_t index = 0;    ///< the mapped entry's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::size_t field = 0;      ///< the position of its field in DecodedFrame::fields
    std::string text;           ///< "1 (0x01)", "-1234", "true"
};

/// A frame as BusDecoder::Decode makes it out: its service and node, in words and fields.
struct DecodedFrame {
    Service service = Service::kOther;  ///< the frame's service, by its identifier
    std::optional<std::uint8_t> node;   ///< the node the frame is from or for, where there is one
    /// What the frame says, in a few words: "start node 5", "SYNC counter 3", "TPDO1 of node 5:
    /// Digital inputs = 1 (0x01), Analogue input 1 = -1234", "SDO to node 5: initiate upload
    /// 0x1018:01 Identity object.Vendor-ID", "SDO from node 5: abort 0x06020000 (object does
    /// not exist in the object dictionary) for 0x1018:01", "heartbeat node 5: operational",
    /// "EMCY node 5: 0x2310 current, output side (over-current), error register 0x03 (generic,
    /// current), manufacturer 01 02 03 04 05".
    std::string summary;
    std::vector<DecodedField> fields;  ///< the same, as named values
    /// A PDO frame's values in mapping order (dummy entries left out); empty for other frames.
    std::vector<DecodedPdoValue> pdoValues;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
