// The CANopen decoding of monitor --all: one table of frames over every service, each case
// a short sequence of frames of which the last is checked (the ones before it set up the
// SDO conversation or node guarding), with and without the EDS of node 5.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bus/sdo_decoding.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/bus_decoder.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

// Node 5's description: names and types for SDO entries, and PDOs to decode by. TPDO1 maps
// values that are signed, a single bit and not byte aligned; TPDO2 has a 29-bit identifier;
// TPDO3 is invalid (bit 31), so its frames stay those of the predefined set; TPDO4 sits on
// an SDO identifier, which keeps its meaning.
constexpr const char* kNode5Eds = R"([1008]
ParameterName=Manufacturer device name
DataType=0x0009
AccessType=const
[1017]
ParameterName=Producer heartbeat time
DataType=0x0006
AccessType=rw
[1018]
ParameterName=Identity object
ObjectType=0x9
[1018sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=ro
[1018sub1]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=ro
[1400]
ParameterName=RPDO1 communication parameter
ObjectType=0x9
[1400sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x200
[1600]
ParameterName=RPDO1 mapping parameter
ObjectType=0x9
[1600sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=1
[1600sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
DefaultValue=0x21050008
[1800]
ParameterName=TPDO1 communication parameter
ObjectType=0x9
[1800sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
[1801]
ParameterName=TPDO2 communication parameter
ObjectType=0x9
[1801sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x20012300
[1802]
ParameterName=TPDO3 communication parameter
ObjectType=0x9
[1802sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x80000380
[1803]
ParameterName=TPDO4 communication parameter
ObjectType=0x9
[1803sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x600
[1A00]
ParameterName=TPDO1 mapping parameter
ObjectType=0x9
[1A00sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=5
[1A00sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
DefaultValue=0x21000008
[1A00sub2]
ParameterName=Mapping entry 2
DataType=0x0007
AccessType=rw
DefaultValue=0x21010010
[1A00sub3]
ParameterName=Mapping entry 3
DataType=0x0007
AccessType=rw
DefaultValue=0x21020001
[1A00sub4]
ParameterName=Mapping entry 4
DataType=0x0007
AccessType=rw
DefaultValue=0x21030010
[1A00sub5]
ParameterName=Mapping entry 5
DataType=0x0007
AccessType=rw
DefaultValue=0x21040008
[1A01]
ParameterName=TPDO2 mapping parameter
ObjectType=0x9
[1A01sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=1
[1A01sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
DefaultValue=0x20000010
[1A03]
ParameterName=TPDO4 mapping parameter
ObjectType=0x9
[1A03sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=1
[1A03sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
DefaultValue=0x21000008
[2000]
ParameterName=Temperature
DataType=0x0003
AccessType=ro
[2100]
ParameterName=Digital inputs
DataType=0x0005
AccessType=ro
PDOMapping=1
[2101]
ParameterName=Analogue input 1
DataType=0x0003
AccessType=ro
PDOMapping=1
[2102]
ParameterName=Ready
DataType=0x0001
AccessType=ro
PDOMapping=1
[2103]
ParameterName=Analogue input 2
DataType=0x0003
AccessType=ro
PDOMapping=1
[2104]
ParameterName=Counter
DataType=0x0005
AccessType=ro
PDOMapping=1
[2105]
ParameterName=Digital outputs
DataType=0x0005
AccessType=rw
PDOMapping=1
[3000]
ParameterName=Program data
DataType=0x000F
AccessType=rw
)"
                                  // A name in ISO 8859-1, as many files in the field have.
                                  "[2001]\nParameterName=Flow in m\xB3/h\nDataType=0x0006\n"
                                  "AccessType=ro\n";

// What a case's decoder knows before its frames.
enum class Setup {
    // Prepare leaves the decoder untouched, so identifiers are read by the predefined connection
    // set alone and SDO entries show index and sub-index without a name. Frame 0x285 becomes TPDO2
    // of node 5 this way, its bytes listed raw.
    kNothing,
    // The EDS gives SDO entries their names and types and supplies the PDO mappings. TPDO1 maps 8
    // + 16 + 1 + 16 + 8 = 49 bits, so it needs 7 bytes. From byte 3 on, FD FF 0F 00 reads
    // little-endian as 0x000FFFFD: bit 0 is Ready = true, the next 16 bits are 0xFFFE = -2, and
    // the 8 bits after them are 7.
    kNode5Eds,
    // In the predefined set 0x190 would be TPDO1 of node 16 (0x180 + 0x10). The case that uses
    // this setup expects node 5, so a layout given by SetPdo takes precedence over the predefined
    // meaning of its identifier.
    kNode5Pdo,        // SetPdo: TPDO1 of node 5 on 0x190, one value of unknown type
    // The mapped value 0x2101:00 takes its name and its signed type from the EDS, so the bytes 2E
    // FB read as Analogue input 1 = -1234 and not as 0xFB2E. A frame on 0x185 falls back to the
    // predefined TPDO1 with raw bytes.
    kNode5EdsAndPdo,  // the EDS, then that SetPdo: the EDS names its value, 0x185 is free
};

// The DLC follows the length of the list, which makes this the helper for frames that are too
// short or too long on purpose, such as a SYNC with two bytes. The list must fit into frame.data,
// since std::copy writes as many bytes as it is given.
BusFrame Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
    BusFrame frame;
    frame.id = id;
    // The cast is needed because size() is a std::size_t and the DLC is a single byte.
    frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}

// An SDO frame: always 8 bytes, the ones not given 0.
BusFrame Sdo(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
    // Only the DLC is changed after Frame has copied the given bytes. With the DLC of the short
    // list the decoder would report "too short", which is why the SdoTooShort case calls Frame
    // directly. The LSS cases use this helper too, as LSS frames also have 8 bytes.
    BusFrame frame = Frame(id, bytes);
    frame.dlc = 8;
    return frame;
}

// A remote frame carries a DLC but no data, so the data array keeps its defaults. What it leaves
// behind in the decoder matters: after Remote(0x705, 1) the state byte 0x05 from node 5 is a
// guarding reply with toggle 0, while without the request the same byte is a heartbeat.
BusFrame Remote(std::uint32_t id, std::uint8_t dlc) {
    BusFrame frame;
    frame.id = id;
    frame.remote = true;
    frame.dlc = dlc;
    return frame;
}

// The flag and not the size of the number makes an identifier a 29-bit one. Extended(0x000, {0x01,
// 0x05}) is therefore expected as "other", although the same number and bytes in a standard frame
// are the NMT command that starts node 5.
BusFrame Extended(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
    BusFrame frame = Frame(id, bytes);
    frame.extended = true;
    return frame;
}

// Builds an expected field holding an unsigned value. The field values are compared as variants,
// so the alternative has to match as well as the number: U("value", 5) does not equal S("value",
// 5). The choice between the two helpers thereby also checks whether the decoder treated the entry
// as signed.
DecodedField U(const char* key, std::uint64_t value) {
    return {key, value};
}
// For entries of a signed type, also where the value happens to be positive. The bytes FB FF of
// the INTEGER16 entry 0x2000:00 give S("value", -5).
DecodedField S(const char* key, std::int64_t value) {
    return {key, value};
}
// Building the std::string explicitly settles which variant alternative is taken, as a bare const
// char* may also convert to bool under older variant rules. The text ends at its first zero byte.
// A hexadecimal escape swallows hex digits that follow it, so a literal such as \xB0 before a B
// has to be split in two, as the SdoStringValueEscapedInSummary case does.
DecodedField T(const char* key, const char* value) {
    return {key, std::string(value)};
}
// For flags such as "expedited", "last" or "crcMatches". A field holding the number 1 does not
// satisfy an expected true, because it is another alternative of the variant.
DecodedField B(const char* key, bool value) {
    return {key, value};
}

// One row of the table. The rows are brace-initialised by position, so a new member has to go at
// the end with a default value, or each row must be changed. partOnly is last for that reason and
// is written only where it is true.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and may
    // contain only letters, digits and underscores.
    const char* name;
    Setup setup;
    // They go through one decoder in this order, and the earlier ones are also checked for service
    // and node. The list must not be empty, as there would be no decoded frame to compare.
    std::vector<BusFrame> frames;  // the last one is checked
    // Follows from the identifier, not from the content: a malformed or unknown command on 0x605
    // is still expected as kSdo. Identifiers outside the known ranges give kOther, as does 0x580,
    // which would be an SDO of node 0.
    Service service;
    // For node services this is the low part of the identifier, so 0x50A is RPDO4 of node 10
    // (0x500 + 10). For NMT it is the second data byte, as the identifier is 0x000 for each
    // target. It is empty for SYNC, TIME and LSS, and also for an NMT command to node 0, which
    // addresses all nodes; the field targetNode still shows the 0 there.
    std::optional<std::uint8_t> node;
    // The whole summary, or (with `partOnly`) a part of it.
    std::string summary;
    // Fields of the frame that are not listed here do not fail the case, so an empty list means
    // that only service, node and summary are checked. The order is free.
    std::vector<DecodedField> fields;  // each among the frame's fields
    // Used where the case is about one remark within a longer summary, such as the wrong CRC in
    // SdoBlockEndCrcWrong. Changes to the rest of that summary go unnoticed by the case.
    bool partOnly = false;
};

// Shown by name where a case fails.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// 605/585 frames of a segmented upload of 0x1008:00, "TavikCan sim I/O 401" (20 bytes).
std::vector<BusFrame> UploadOf1008() {
    // The command byte 0x41 answers with a segmented transfer and an announced size, 20 in the
    // four bytes after the little-endian index. The requests 0x60 and 0x70 alternate the toggle
    // bit 0x10, and each segment repeats the toggle of its request. The data come as 7 + 7 + 6
    // bytes: in the last command byte 0x03, bit 0 marks the end and bits 1 to 3 hold the one
    // unused byte. The order matters, as the decoder numbers the segments as they come.
    return {Sdo(0x605, {0x40, 0x08, 0x10, 0x00}),
            Sdo(0x585, {0x41, 0x08, 0x10, 0x00, 20, 0, 0, 0}),
            Sdo(0x605, {0x60}),
            Sdo(0x585, {0x00, 'T', 'a', 'v', 'i', 'k', 'C', 'a'}),
            Sdo(0x605, {0x70}),
            Sdo(0x585, {0x10, 'n', ' ', 's', 'i', 'm', ' ', 'I'}),
            Sdo(0x605, {0x60}),
            Sdo(0x585, {0x03, '/', 'O', ' ', '4', '0', '1', 0x00})};
}

// A block download of 10 bytes (00..09) to 0x3000:00: two segments, CRC 0x2378.
std::vector<BusFrame> BlockDownloadOf3000(std::uint16_t crc) {
    // 0xC6 announces a size and CRC support; 0xA4 accepts with CRC and 127 segments per sub-block.
    // Segments carry their sequence number in the command byte, with 0x80 added on the last: 0x82
    // is sequence 2, last. It holds 3 bytes, so 4 of its 7 are unused, and the end frame says so
    // in bits 2 to 4: 0xC1 | 4 << 2 = 0xD1. The CRC follows low byte first. It is a parameter so
    // that the same conversation can end in a match (0x2378) or a mismatch (0x1111).
    return {Sdo(0x605, {0xC6, 0x00, 0x30, 0x00, 10, 0, 0, 0}),
            Sdo(0x585, {0xA4, 0x00, 0x30, 0x00, 127}),
            Sdo(0x605, {0x01, 0, 1, 2, 3, 4, 5, 6}),
            Sdo(0x605, {0x82, 7, 8, 9}),
            Sdo(0x585, {0xA2, 2, 127}),
            Sdo(0x605, {0xC1 | 4 << 2, static_cast<std::uint8_t>(crc),
                        static_cast<std::uint8_t>(crc >> 8)}),
            Sdo(0x585, {0xA1})};
}

// A block upload of 0x1008:00 (20 bytes in three segments, CRC 0xF515).
std::vector<BusFrame> BlockUploadOf1008() {
    // The reverse of the block download: the server sends the segments on 0x585 and the client
    // acknowledges on 0x605. 0xA4 asks for CRC and 127 segments per sub-block, with a protocol
    // switch threshold of 0. No segment may come before the start command 0xA3. Three segments
    // offer 21 bytes for 20, so the end frame 0xC1 | 1 << 2 = 0xC5 reports one unused byte, which
    // the decoder has to drop before checking the CRC 0xF515 and showing the value.
    return {Sdo(0x605, {0xA4, 0x08, 0x10, 0x00, 127, 0}),
            Sdo(0x585, {0xC6, 0x08, 0x10, 0x00, 20, 0, 0, 0}),
            Sdo(0x605, {0xA3}),
            Sdo(0x585, {0x01, 'T', 'a', 'v', 'i', 'k', 'C', 'a'}),
            Sdo(0x585, {0x02, 'n', ' ', 's', 'i', 'm', ' ', 'I'}),
            Sdo(0x585, {0x83, '/', 'O', ' ', '4', '0', '1', 0x00}),
            Sdo(0x605, {0xA2, 3, 127}),
            Sdo(0x585, {0xC1 | 1 << 2, 0x15, 0xF5}),
            Sdo(0x605, {0xA1})};
}

// The first `count` frames of `frames`.
std::vector<BusFrame> First(std::vector<BusFrame> frames, std::size_t count) {
    // Cuts a conversation short so that a frame in its middle becomes the last one and is checked,
    // after the same preparation as in the full transfer. First(UploadOf1008(), 2) ends with the
    // upload response, First(UploadOf1008(), 4) with the first data segment. count must not exceed
    // the length, because resize would then append default frames.
    frames.resize(count);
    return frames;
}

// The table is a static inside a function because googletest may ask for it while other globals
// are still being initialised. It is built on the first call, whatever the order of the static
// objects.
const std::vector<Case>& Cases() {
    // Multi-byte values in the frames are little-endian. The TIME case starts with 95 2C B3 02,
    // which is 0x02B32C95 = 45296789 ms after midnight or 12:34:56.789, then 8B 39, which is
    // 0x398B = 14731 days after 1984-01-01 or 2024-05-01. The emergency bytes 10 23 are the code
    // 0x2310, and its register 0x03 has bits 0 and 1 set, read as generic and current. In the
    // fastscan step the number 0x12340000 with bit 16 covers bits 31 down to 16.
    static const std::vector<Case> cases = {
        // ---- NMT
        {"NmtStart",
         Setup::kNothing,
         {Frame(0x000, {0x01, 0x05})},
         Service::kNmt,
         5,
         "start node 5",
         {T("command", "start"), U("commandSpecifier", 1), U("targetNode", 5)}},
        {"NmtStopAll",
         Setup::kNothing,
         {Frame(0x000, {0x02, 0x00})},
         Service::kNmt,
         std::nullopt,
         "stop all nodes",
         {T("command", "stop"), U("targetNode", 0)}},
        {"NmtPreOperational",
         Setup::kNothing,
         {Frame(0x000, {0x80, 0x05})},
         Service::kNmt,
         5,
         "enter pre-operational node 5",
         {T("command", "enter pre-operational")}},
        {"NmtResetNodeAll",
         Setup::kNothing,
         {Frame(0x000, {0x81, 0x00})},
         Service::kNmt,
         std::nullopt,
         "reset all nodes",
         {T("command", "reset node")}},
        {"NmtResetCommunication",
         Setup::kNothing,
         {Frame(0x000, {0x82, 0x05})},
         Service::kNmt,
         5,
         "reset communication node 5",
         {T("command", "reset communication")}},
        {"NmtUnknownCommand",
         Setup::kNothing,
         {Frame(0x000, {0x03, 0x05})},
         Service::kNmt,
         5,
         "unknown NMT command 0x03 for node 5; CiA 301 defines no NMT command 0x03",
         {T("command", "unknown"), U("commandSpecifier", 3)}},
        {"NmtTooShort",
         Setup::kNothing,
         {Frame(0x000, {0x01})},
         Service::kNmt,
         std::nullopt,
         "NMT command start; too short: 1 byte, NMT commands have 2 (command, node)",
         {}},
        {"NmtRemote",
         Setup::kNothing,
         {Remote(0x000, 2)},
         Service::kNmt,
         std::nullopt,
         "remote request on the NMT identifier",
         {B("remote", true)},
         true},
        // ---- SYNC and TIME
        {"Sync", Setup::kNothing, {Frame(0x080, {})}, Service::kSync, std::nullopt, "SYNC", {}},
        {"SyncCounter",
         Setup::kNothing,
         {Frame(0x080, {3})},
         Service::kSync,
         std::nullopt,
         "SYNC counter 3",
         {U("counter", 3)}},
        {"SyncTooLong",
         Setup::kNothing,
         {Frame(0x080, {3, 4})},
         Service::kSync,
         std::nullopt,
         "2 bytes, SYNC has 0 or 1",
         {},
         true},
        {"Time",
         Setup::kNothing,
         {Frame(0x100, {0x95, 0x2C, 0xB3, 0x02, 0x8B, 0x39})},
         Service::kTime,
         std::nullopt,
         "TIME 2024-05-01 12:34:56.789",
         {U("millisecondsAfterMidnight", 45296789), U("daysSince1984", 14731),
          T("time", "2024-05-01 12:34:56.789")}},
        {"TimeTooShort",
         Setup::kNothing,
         {Frame(0x100, {0x95, 0x2C, 0xB3, 0x02})},
         Service::kTime,
         std::nullopt,
         "too short: 4 bytes, TIME has 6",
         {},
         true},
        // ---- EMCY
        {"EmcyOverCurrent",
         Setup::kNothing,
         {Frame(0x085, {0x10, 0x23, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05})},
         Service::kEmcy,
         5,
         "EMCY node 5: 0x2310 current, output side (over-current), error register 0x03 "
         "(generic, current), manufacturer 01 02 03 04 05",
         {U("errorCode", 0x2310), T("errorClass", "current, output side"),
          T("errorMeaning", "over-current"), U("errorRegister", 3),
          T("errorRegisterBits", "generic, current"), T("manufacturerData", "01 02 03 04 05")}},
        {"EmcyReset",
         Setup::kNothing,
         {Frame(0x085, {0, 0, 0, 0, 0, 0, 0, 0})},
         Service::kEmcy,
         5,
         "EMCY node 5: 0x0000 error reset / no error, error register 0x00, manufacturer 00 00 "
         "00 00 00",
         {}},
        {"EmcyHeartbeatError",
         Setup::kNothing,
         {Frame(0x081, {0x30, 0x81, 0x11, 0, 0, 0, 0, 0})},
         Service::kEmcy,
         1,
         "EMCY node 1: 0x8130 communication (life guard error or heartbeat error), error "
         "register 0x11 (generic, communication)",
         {T("errorClass", "communication")},
         true},
        {"EmcyRpdoTimeout",
         Setup::kNothing,
         {Frame(0x0FF, {0x50, 0x82, 0x01, 0, 0, 0, 0, 0})},
         Service::kEmcy,
         127,
         "0x8250 protocol error (RPDO timeout)",
         {},
         true},
        {"EmcyClassOnly",
         Setup::kNothing,
         {Frame(0x085, {0x34, 0x52, 0x01, 0, 0, 0, 0, 0})},
         Service::kEmcy,
         5,
         "0x5234 device hardware, error register",
         {},
         true},
        {"EmcyTooShort",
         Setup::kNothing,
         {Frame(0x085, {0x10, 0x23})},
         Service::kEmcy,
         5,
         "EMCY node 5: 0x2310 current, output side (over-current); too short: 2 bytes, an EMCY "
         "has 8",
         {}},
        // ---- Error control
        {"Heartbeat",
         Setup::kNothing,
         {Frame(0x705, {0x05})},
         Service::kHeartbeat,
         5,
         "heartbeat node 5: operational",
         {T("kind", "heartbeat"), T("state", "operational"), U("stateCode", 5)}},
        {"HeartbeatPreOperational",
         Setup::kNothing,
         {Frame(0x77F, {0x7F})},
         Service::kHeartbeat,
         127,
         "heartbeat node 127: pre-operational",
         {}},
        {"HeartbeatStopped",
         Setup::kNothing,
         {Frame(0x701, {0x04})},
         Service::kHeartbeat,
         1,
         "heartbeat node 1: stopped",
         {}},
        {"BootUp",
         Setup::kNothing,
         {Frame(0x705, {0x00})},
         Service::kHeartbeat,
         5,
         "boot-up node 5",
         {T("kind", "boot-up")}},
        {"HeartbeatUnknownState",
         Setup::kNothing,
         {Frame(0x705, {0x12})},
         Service::kHeartbeat,
         5,
         "heartbeat node 5: unknown state 0x12; CiA 301 defines no NMT state 0x12",
         {}},
        {"GuardingRequest",
         Setup::kNothing,
         {Remote(0x705, 1)},
         Service::kHeartbeat,
         5,
         "node guarding request node 5",
         {T("kind", "guarding request"), B("remote", true)}},
        {"GuardingReplyToggle0",
         Setup::kNothing,
         {Remote(0x705, 1), Frame(0x705, {0x05})},
         Service::kHeartbeat,
         5,
         "node guarding reply node 5: operational, toggle 0",
         {T("kind", "guarding reply"), U("toggle", 0)}},
        {"GuardingReplyToggle1",
         Setup::kNothing,
         {Frame(0x705, {0xFF})},
         Service::kHeartbeat,
         5,
         "node guarding reply node 5: pre-operational, toggle 1",
         {U("toggle", 1)}},
        // ---- SDO, expedited and segmented, with the EDS's names and types
        {"SdoInitiateUpload",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x40, 0x18, 0x10, 0x01})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate upload 0x1018:01 Identity object.Vendor-ID",
         {T("direction", "client to server"), T("command", "initiate upload"), U("index", 0x1018),
          U("subindex", 1), T("name", "Identity object.Vendor-ID")}},
        {"SdoExpeditedUploadResponse",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x40, 0x18, 0x10, 0x01}),
          Sdo(0x585, {0x43, 0x18, 0x10, 0x01, 0x78, 0x56, 0x34, 0x12})},
         Service::kSdo,
         5,
         "SDO from node 5: initiate upload response 0x1018:01 Identity object.Vendor-ID, "
         "expedited, 4 bytes = 305419896 (0x12345678)",
         {B("expedited", true), U("size", 4), U("value", 0x12345678)}},
        {"SdoExpeditedDownloadSigned",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x2B, 0x00, 0x20, 0x00, 0xFB, 0xFF})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate download 0x2000:00 Temperature, expedited, 2 bytes = -5",
         {S("value", -5)}},
        {"SdoExpeditedDownloadResponse",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x2B, 0x17, 0x10, 0x00, 0xF4, 0x01}), Sdo(0x585, {0x60, 0x17, 0x10, 0x00})},
         Service::kSdo,
         5,
         "SDO from node 5: initiate download response 0x1017:00 Producer heartbeat time, done",
         {T("command", "initiate download response")}},
        {"SdoExpeditedWithoutSizeByType",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x22, 0x17, 0x10, 0x00, 0xF4, 0x01, 0xAA, 0xBB})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate download 0x1017:00 Producer heartbeat time, expedited, size "
         "not indicated = 500 (0x01F4)",
         {U("value", 500)}},
        {"SdoLatin1NameAsUtf8",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x40, 0x01, 0x20, 0x00})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate upload 0x2001:00 Flow in m\xC2\xB3/h",
         {T("name", "Flow in m\xC2\xB3/h")}},
        {"SdoStringValueEscapedInSummary",
         Setup::kNode5Eds,
         {Sdo(0x585, {0x43, 0x08, 0x10, 0x00, 'A', 0x1B, 0xB0, 'B'})},
         Service::kSdo,
         5,
         "SDO from node 5: initiate upload response 0x1008:00 Manufacturer device name, "
         "expedited, 4 bytes = \"A\\x1B\\xB0B\"",
         {T("value",
            "A\x1B\xC2\xB0"
            "B")}},
        {"SdoExpeditedSizeNotOfType",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x2B, 0x18, 0x10, 0x01, 0x34, 0x12})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate download 0x1018:01 Identity object.Vendor-ID, expedited, 2 "
         "bytes: 34 12; UNSIGNED32 has 4 bytes",
         {T("data", "34 12")}},
        {"SdoBlockUploadAnsweredPlainly",
         Setup::kNode5Eds,
         {Sdo(0x605, {0xA4, 0x17, 0x10, 0x00, 127, 4}),
          Sdo(0x585, {0x4B, 0x17, 0x10, 0x00, 0xE8, 0x03})},
         Service::kSdo,
         5,
         "SDO from node 5: initiate upload response 0x1017:00 Producer heartbeat time, "
         "expedited, 2 bytes = 1000 (0x03E8) (the server answers a block upload with a plain "
         "one)",
         {U("value", 1000)}},
        {"SdoExpeditedUnknownEntry",
         Setup::kNothing,
         {Sdo(0x585, {0x43, 0xFF, 0x2F, 0x00, 1, 2, 3, 4})},
         Service::kSdo,
         5,
         "SDO from node 5: initiate upload response 0x2FFF:00, expedited, 4 bytes: 01 02 03 04",
         {T("data", "01 02 03 04"), B("transferSeen", false)}},
        {"SdoSegmentedUploadResponse",
         Setup::kNode5Eds,
         First(UploadOf1008(), 2),
         Service::kSdo,
         5,
         "SDO from node 5: initiate upload response 0x1008:00 Manufacturer device name, "
         "segmented, 20 bytes",
         {B("expedited", false), U("size", 20)}},
        {"SdoSegmentRequest",
         Setup::kNode5Eds,
         First(UploadOf1008(), 5),
         Service::kSdo,
         5,
         "SDO to node 5: request for segment 2 of the upload of 0x1008:00, toggle 1",
         {U("segment", 2), U("toggle", 1)}},
        {"SdoUploadSegment",
         Setup::kNode5Eds,
         First(UploadOf1008(), 4),
         Service::kSdo,
         5,
         "SDO from node 5: segment 1 of the upload of 0x1008:00, toggle 0, 7 bytes: 54 61 76 69 "
         "6B 43 61",
         {U("segment", 1), B("last", false), T("data", "54 61 76 69 6B 43 61")}},
        {"SdoLastUploadSegmentWithValue",
         Setup::kNode5Eds,
         UploadOf1008(),
         Service::kSdo,
         5,
         "SDO from node 5: segment 3 of the upload of 0x1008:00, toggle 0, last, 6 bytes: 2F 4F "
         "20 34 30 31; value \"TavikCan sim I/O 401\"",
         {U("segment", 3), B("last", true), T("value", "TavikCan sim I/O 401")}},
        {"SdoSegmentWithoutInitiate",
         Setup::kNode5Eds,
         {Sdo(0x585, {0x10, 'n', ' ', 's', 'i', 'm', ' ', 'I'})},
         Service::kSdo,
         5,
         "SDO from node 5: upload segment (start of the transfer not seen), toggle 1, 7 bytes: "
         "6E 20 73 69 6D 20 49",
         {B("transferSeen", false), T("command", "upload segment")}},
        {"SdoToggleNotAlternated",
         Setup::kNothing,
         {Sdo(0x585, {0x41, 0x08, 0x10, 0x00, 20}), Sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7}),
          Sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7})},
         Service::kSdo,
         5,
         "SDO from node 5: segment 2 of the upload of 0x1008:00, toggle 0, 7 bytes: 01 02 03 04 "
         "05 06 07; toggle bit not alternated (1 due)",
         {T("problem", "toggle bit not alternated (1 due)")}},
        {"SdoSegmentedDownloadLongerThanAnnounced",
         Setup::kNothing,
         {Sdo(0x605, {0x21, 0x00, 0x30, 0x00, 5}), Sdo(0x585, {0x60, 0x00, 0x30, 0x00}),
          Sdo(0x605, {0x01, 1, 2, 3, 4, 5, 6, 7})},
         Service::kSdo,
         5,
         "SDO to node 5: segment 1 of the download of 0x3000:00, toggle 0, last, 7 bytes: 01 02 "
         "03 04 05 06 07; 7 bytes in all, 5 announced",
         {}},
        {"SdoSegmentedDownloadDone",
         Setup::kNothing,
         {Sdo(0x605, {0x21, 0x00, 0x30, 0x00, 2}), Sdo(0x585, {0x60, 0x00, 0x30, 0x00}),
          Sdo(0x605, {0x0B, 1, 2}), Sdo(0x585, {0x20})},
         Service::kSdo,
         5,
         "SDO from node 5: response to segment 1 of the download of 0x3000:00, toggle 0, done",
         {U("segment", 1)}},
        {"SdoAbort",
         Setup::kNode5Eds,
         {Sdo(0x585, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x06})},
         Service::kSdo,
         5,
         "SDO from node 5: abort 0x06020000 (object does not exist in the object dictionary) for "
         "0x2000:00 Temperature",
         {T("command", "abort"), U("abortCode", 0x06020000),
          T("abortText", "object does not exist in the object dictionary")}},
        {"SdoAbortUnknownCode",
         Setup::kNothing,
         {Sdo(0x605, {0x80, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x09})},
         Service::kSdo,
         5,
         "SDO to node 5: abort 0x09000001 (unknown code) for 0x2000:00",
         {U("abortCode", 0x09000001), T("abortText", "")}},
        {"SdoUnknownCommand",
         Setup::kNothing,
         {Sdo(0x605, {0xE0, 1, 2})},
         Service::kSdo,
         5,
         "SDO to node 5: unknown command 0xE0: 01 02 00 00 00 00 00; CiA 301 defines no such SDO "
         "command here",
         {T("command", "unknown")}},
        {"SdoTooShort",
         Setup::kNothing,
         {Frame(0x605, {0x40, 0x18})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate upload: 18; too short: 2 bytes, SDO frames have 8",
         {}},
        // ---- SDO block transfers
        {"SdoBlockDownloadInitiate",
         Setup::kNode5Eds,
         First(BlockDownloadOf3000(0x2378), 1),
         Service::kSdo,
         5,
         "SDO to node 5: initiate block download 0x3000:00 Program data, 10 bytes, CRC",
         {U("size", 10), B("crcSupported", true)}},
        {"SdoBlockDownloadResponse",
         Setup::kNode5Eds,
         First(BlockDownloadOf3000(0x2378), 2),
         Service::kSdo,
         5,
         "SDO from node 5: initiate block download response 0x3000:00 Program data, block size "
         "127, CRC",
         {U("blockSize", 127)}},
        {"SdoSubBlockSegment",
         Setup::kNothing,
         First(BlockDownloadOf3000(0x2378), 4),
         Service::kSdo,
         5,
         "SDO to node 5: sub-block 1 segment 2 of the block download of 0x3000:00, last: 07 08 "
         "09 00 00 00 00",
         {T("command", "block download segment"), U("block", 1), U("sequence", 2),
          B("last", true)}},
        {"SdoBlockAck",
         Setup::kNothing,
         First(BlockDownloadOf3000(0x2378), 5),
         Service::kSdo,
         5,
         "SDO from node 5: ack of sub-block 1 of the block download of 0x3000:00: up to "
         "sequence 2, all data received",
         {U("ackSequence", 2)}},
        {"SdoBlockEndCrcMatches",
         Setup::kNothing,
         First(BlockDownloadOf3000(0x2378), 6),
         Service::kSdo,
         5,
         "SDO to node 5: end of the block download of 0x3000:00, 4 bytes unused in the last "
         "segment, CRC 0x2378 (matches the data)",
         {U("unusedBytes", 4), U("crc", 0x2378), B("crcMatches", true)}},
        {"SdoBlockEndCrcWrong",
         Setup::kNothing,
         First(BlockDownloadOf3000(0x1111), 6),
         Service::kSdo,
         5,
         "CRC 0x1111; the data gives CRC 0x2378",
         {B("crcMatches", false)},
         true},
        {"SdoBlockDownloadDone",
         Setup::kNothing,
         BlockDownloadOf3000(0x2378),
         Service::kSdo,
         5,
         "SDO from node 5: end of the block download of 0x3000:00 confirmed, done",
         {}},
        {"SdoBlockUploadInitiate",
         Setup::kNode5Eds,
         First(BlockUploadOf1008(), 1),
         Service::kSdo,
         5,
         "SDO to node 5: initiate block upload 0x1008:00 Manufacturer device name, block size "
         "127, CRC",
         {U("protocolSwitchThreshold", 0)}},
        {"SdoBlockUploadStart",
         Setup::kNothing,
         First(BlockUploadOf1008(), 3),
         Service::kSdo,
         5,
         "SDO to node 5: start of the block upload of 0x1008:00",
         {}},
        {"SdoBlockUploadEndWithValue",
         Setup::kNode5Eds,
         First(BlockUploadOf1008(), 8),
         Service::kSdo,
         5,
         "SDO from node 5: end of the block upload of 0x1008:00, 1 byte unused in the last "
         "segment, CRC 0xF515 (matches the data); value \"TavikCan sim I/O 401\"",
         {T("value", "TavikCan sim I/O 401")}},
        {"SdoBlockAckWithoutTransfer",
         Setup::kNothing,
         {Sdo(0x585, {0xA2, 5, 127})},
         Service::kSdo,
         5,
         "SDO from node 5: block download ack (start of the transfer not seen): up to sequence "
         "5, next block size 127",
         {B("transferSeen", false)}},
        {"SdoRemote",
         Setup::kNothing,
         {Remote(0x605, 8)},
         Service::kSdo,
         5,
         "remote request on the SDO identifier",
         {},
         true},
        // ---- PDOs
        {"PdoByEdsLayout",
         Setup::kNode5Eds,
         {Frame(0x185, {0x01, 0x2E, 0xFB, 0xFD, 0xFF, 0x0F, 0x00})},
         Service::kPdo,
         5,
         "TPDO1 of node 5: Digital inputs = 1 (0x01), Analogue input 1 = -1234, Ready = true, "
         "Analogue input 2 = -2, Counter = 7 (0x07)",
         {T("pdo", "TPDO1"), U("Digital inputs", 1), S("Analogue input 1", -1234), B("Ready", true),
          S("Analogue input 2", -2), U("Counter", 7)}},
        {"PdoShorterThanMapping",
         Setup::kNode5Eds,
         {Frame(0x185, {0x01, 0x2E, 0xFB})},
         Service::kPdo,
         5,
         "TPDO1 of node 5: Digital inputs = 1 (0x01), Analogue input 1 = -1234; 3 bytes, the "
         "mapping has 7: Ready, Analogue input 2, Counter missing",
         {T("missing", "Ready, Analogue input 2, Counter")}},
        {"PdoExtendedIdByEds",
         Setup::kNode5Eds,
         {Extended(0x12305, {0xFB, 0xFF})},
         Service::kPdo,
         5,
         "TPDO2 of node 5: Temperature = -5",
         {S("Temperature", -5)}},
        {"RpdoByEdsLayout",
         Setup::kNode5Eds,
         {Frame(0x205, {0x81})},
         Service::kPdo,
         5,
         "RPDO1 of node 5: Digital outputs = 129 (0x81)",
         {T("pdo", "RPDO1")}},
        {"PdoInvalidInEdsIsPredefined",
         Setup::kNode5Eds,
         {Frame(0x385, {0x01, 0x02})},
         Service::kPdo,
         5,
         "TPDO3 of node 5: 01 02",
         {T("data", "01 02")}},
        {"PdoOnSdoIdentifierIgnored",
         Setup::kNode5Eds,
         {Sdo(0x605, {0x40, 0x00, 0x10, 0x00})},
         Service::kSdo,
         5,
         "SDO to node 5: initiate upload 0x1000:00",
         {}},
        {"PdoBySetPdoWithoutEds",
         Setup::kNode5Pdo,
         {Frame(0x190, {0x2E, 0xFB})},
         Service::kPdo,
         5,
         "TPDO1 of node 5: 0x2101:00 = 0xFB2E",
         {U("0x2101:00", 0xFB2E)}},
        {"PdoBySetPdoNamedByEds",
         Setup::kNode5EdsAndPdo,
         {Frame(0x190, {0x2E, 0xFB})},
         Service::kPdo,
         5,
         "TPDO1 of node 5: Analogue input 1 = -1234",
         {S("Analogue input 1", -1234)}},
        {"SetPdoReplacesEdsLayoutOfSamePdo",
         Setup::kNode5EdsAndPdo,
         {Frame(0x185, {0x01})},
         Service::kPdo,
         5,
         "TPDO1 of node 5: 01",
         {}},
        {"PdoPredefined",
         Setup::kNothing,
         {Frame(0x285, {0x01, 0x02, 0x03})},
         Service::kPdo,
         5,
         "TPDO2 of node 5: 01 02 03",
         {T("pdo", "TPDO2"), T("data", "01 02 03")}},
        {"RpdoPredefined",
         Setup::kNothing,
         {Frame(0x50A, {})},
         Service::kPdo,
         10,
         "RPDO4 of node 10: no data",
         {T("pdo", "RPDO4")}},
        {"PdoRemoteRequest",
         Setup::kNothing,
         {Remote(0x185, 8)},
         Service::kPdo,
         5,
         "remote request for TPDO1 of node 5",
         {B("remote", true)}},
        {"PdoRemoteRequestByLayout",
         Setup::kNode5Eds,
         {Remote(0x185, 7)},
         Service::kPdo,
         5,
         "remote request for TPDO1 of node 5",
         {}},
        // ---- LSS
        {"LssSwitchGlobal",
         Setup::kNothing,
         {Sdo(0x7E5, {0x04, 0x01})},
         Service::kLss,
         std::nullopt,
         "LSS switch state global: configuration",
         {T("direction", "master to slave"), T("command", "switch state global"),
          T("mode", "configuration")}},
        {"LssSwitchSelective",
         Setup::kNothing,
         {Sdo(0x7E5, {0x43, 0x78, 0x56, 0x34, 0x12})},
         Service::kLss,
         std::nullopt,
         "LSS switch state selective: serial number 0x12345678",
         {U("serialNumber", 0x12345678)}},
        {"LssSwitchSelectiveAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x44})},
         Service::kLss,
         std::nullopt,
         "LSS answer to switch state selective",
         {}},
        {"LssConfigureNodeId",
         Setup::kNothing,
         {Sdo(0x7E5, {0x11, 0x05})},
         Service::kLss,
         std::nullopt,
         "LSS configure node id 5",
         {U("nodeId", 5)}},
        {"LssConfigureNodeIdError",
         Setup::kNothing,
         {Sdo(0x7E4, {0x11, 0x01})},
         Service::kLss,
         std::nullopt,
         "LSS answer to configure node id: error 1 (node id out of range)",
         {U("errorCode", 1), T("errorText", "node id out of range")}},
        {"LssConfigureBitTiming",
         Setup::kNothing,
         {Sdo(0x7E5, {0x13, 0x00, 0x02})},
         Service::kLss,
         std::nullopt,
         "LSS configure bit timing: 500 kbit/s",
         {U("bitRate", 500)}},
        {"LssBitTimingSpecificError",
         Setup::kNothing,
         {Sdo(0x7E4, {0x13, 0xFF, 0x05})},
         Service::kLss,
         std::nullopt,
         "LSS answer to configure bit timing: error 255 (implementation-specific error), "
         "specific error 0x05",
         {U("specificError", 5)}},
        {"LssActivateBitTiming",
         Setup::kNothing,
         {Sdo(0x7E5, {0x15, 0x64, 0x00})},
         Service::kLss,
         std::nullopt,
         "LSS activate bit timing, switch delay 100 ms",
         {U("switchDelay", 100)}},
        {"LssStore",
         Setup::kNothing,
         {Sdo(0x7E5, {0x17})},
         Service::kLss,
         std::nullopt,
         "LSS store configuration",
         {}},
        {"LssStoreAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x17, 0x02})},
         Service::kLss,
         std::nullopt,
         "LSS answer to store configuration: error 2 (storage media access error)",
         {}},
        {"LssInquire",
         Setup::kNothing,
         {Sdo(0x7E5, {0x5A})},
         Service::kLss,
         std::nullopt,
         "LSS inquire vendor id",
         {}},
        {"LssInquireAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x5A, 0x23, 0x01})},
         Service::kLss,
         std::nullopt,
         "LSS answer to inquire vendor id: vendor id 0x00000123",
         {U("vendorId", 0x123)}},
        {"LssInquireNodeIdAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x5E, 0xFF})},
         Service::kLss,
         std::nullopt,
         "LSS answer to inquire node id: node id 0xFF (unconfigured)",
         {}},
        {"LssIdentifyRemoteSlave",
         Setup::kNothing,
         {Sdo(0x7E5, {0x4B, 0xFF, 0xFF, 0, 0})},
         Service::kLss,
         std::nullopt,
         "LSS identify remote slave: serial number high 0x0000FFFF",
         {U("serialNumberHigh", 0xFFFF)}},
        {"LssIdentifyNonConfigured",
         Setup::kNothing,
         {Sdo(0x7E5, {0x4C})},
         Service::kLss,
         std::nullopt,
         "LSS identify non-configured remote slave",
         {}},
        {"LssNonConfiguredAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x50})},
         Service::kLss,
         std::nullopt,
         "LSS answer to identify non-configured remote slave",
         {}},
        {"LssFastscanReset",
         Setup::kNothing,
         {Sdo(0x7E5, {0x51, 0, 0, 0, 0, 0x80})},
         Service::kLss,
         std::nullopt,
         "LSS fastscan: reset, every unconfigured slave answers",
         {U("bitChecked", 0x80)}},
        {"LssFastscanStep",
         Setup::kNothing,
         {Sdo(0x7E5, {0x51, 0, 0, 0x34, 0x12, 16, 0, 1})},
         Service::kLss,
         std::nullopt,
         "LSS fastscan: vendor id 0x12340000, bits 31..16 checked, next product code",
         {U("idNumber", 0x12340000), T("lssSub", "vendor id"), T("lssNext", "product code")}},
        {"LssFastscanAnswer",
         Setup::kNothing,
         {Sdo(0x7E4, {0x4F})},
         Service::kLss,
         std::nullopt,
         "LSS answer to identify remote slave or fastscan",
         {}},
        {"LssUnknown",
         Setup::kNothing,
         {Sdo(0x7E5, {0x99, 1})},
         Service::kLss,
         std::nullopt,
         "LSS unknown request 0x99: 01 00 00 00 00 00 00; CiA 305 defines no request 0x99",
         {T("command", "unknown")}},
        {"LssTooShort",
         Setup::kNothing,
         {Frame(0x7E5, {0x40, 0x01})},
         Service::kLss,
         std::nullopt,
         "LSS switch state selective; too short: 2 bytes, it needs 5 (LSS frames have 8)",
         {}},
        // ---- Everything else
        {"Other",
         Setup::kNothing,
         {Frame(0x6E5, {0x01, 0x02})},
         Service::kOther,
         std::nullopt,
         "other: 01 02",
         {T("data", "01 02")}},
        {"OtherRemote",
         Setup::kNothing,
         {Remote(0x7F0, 4)},
         Service::kOther,
         std::nullopt,
         "other: remote request, DLC 4",
         {B("remote", true)}},
        {"OtherNodeZeroSdo",
         Setup::kNothing,
         {Sdo(0x580, {0x40})},
         Service::kOther,
         std::nullopt,
         "other: 40 00 00 00 00 00 00 00",
         {}},
        {"ExtendedIsOther",
         Setup::kNothing,
         {Extended(0x000, {0x01, 0x05})},
         Service::kOther,
         std::nullopt,
         "other (29-bit identifier): 01 05",
         {}},
        {"ExtendedWithoutLayout",
         Setup::kNode5Eds,
         {Extended(0x1234567, {})},
         Service::kOther,
         std::nullopt,
         "other (29-bit identifier): no data",
         {}},
    };
    return cases;
}

// Has to run before the first frame, since the decoder reads each frame with the layouts and names
// it knows at that moment. The PDO layout is filled in for each setup, but only the two SetPdo
// setups hand it over.
void Prepare(BusDecoder& decoder, Setup setup) {
    PdoLayout fromNode;
    // Differs from the 0x185 that the EDS gives for the same PDO (0x180 + 5). The two identifiers
    // let the cases tell the layouts apart: 0x190 must be decoded by the new one, and 0x185 must
    // no longer be decoded by the old one.
    fromNode.cobId = 0x190;
    fromNode.node = 5;
    // Direction, number and node together identify the PDO as TPDO1 of node 5, the one the EDS
    // describes at 0x1800 and 0x1A00. With another number the EDS layout on 0x185 would not be
    // replaced, and SetPdoReplacesEdsLayoutOfSamePdo would fail.
    fromNode.transmit = true;
    fromNode.number = 1;
    // One value, 0x2101 sub-index 0, of 16 bits. Without a description of the node the decoder can
    // only show it under its index, as 0x2101:00 = 0xFB2E for the bytes 2E FB.
    fromNode.values = {PdoValueLayout{0x2101, 0, 16, "", 0}};
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a setup is added.
    switch (setup) {
        case Setup::kNothing:
            return;
        case Setup::kNode5Eds:
            // The node number 5 is what $NODEID stands for in the COB-IDs. TPDO1 lands on 0x185
            // and RPDO1 on 0x205. TPDO2 becomes 0x20012305, where bit 29 marks a 29-bit identifier
            // and the rest is 0x12305. TPDO3 becomes 0x80000385 and is left out as invalid, and
            // TPDO4 becomes 0x605, where SDO decoding has to win.
            decoder.AddNodeDescription(5, tavikcan::eds::ParseEdsText(kNode5Eds, "'node5.eds'"));
            return;
        case Setup::kNode5Pdo:
            // Works without an EDS, so this setup also runs in builds that lack the EDS reader.
            decoder.SetPdo(fromNode);
            return;
        case Setup::kNode5EdsAndPdo:
            decoder.AddNodeDescription(5, tavikcan::eds::ParseEdsText(kNode5Eds, "'node5.eds'"));
            // Must come after the EDS: the point of this setup is that a layout set later replaces
            // the description's layout of the same PDO while names and types still come from the
            // description.
            decoder.SetPdo(fromNode);
            return;
    }
}

// Text for the failure trace: the service name and the quoted summary, then one indented line for
// each field. The decoded frame is thus readable in the test log even when only one expected field
// is missing.
std::string Describe(const DecodedFrame& frame) {
    std::string text = std::string(ServiceName(frame.service)) + " \"" + frame.summary + "\"";
    for (const DecodedField& field : frame.fields) {
        text += "\n  " + field.key + " = ";
        // The lambda is generic, so a new number type among the field values needs no change here.
        // A type that is neither a string nor accepted by std::to_string would fail to compile.
        std::visit(
            [&text](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                // The decay in V is what makes this comparison work: decltype(value) is a
                // reference to const, which is never the same type as plain std::string.
                if constexpr (std::is_same_v<V, std::string>) {
                    text += "\"" + value + "\"";
                } else {
                    // Booleans are printed as 1 or 0, and signed and unsigned numbers look alike.
                    // When a field shows the expected number and still does not match, the helper
                    // used in the table (U, S or B) probably names another alternative than the
                    // decoder chose.
                    text += std::to_string(value);
                }
            },
            field.value);
    }
    return text;
}

// Empty on purpose of the parameter alone: it binds the test to Case and shares nothing between
// cases, as each test makes its own decoder.
class BusDecoderTable : public ::testing::TestWithParam<Case> {};

// Feeds a case's frames through one decoder and compares the last result with the row. The checks
// are EXPECT and not ASSERT, so a wrong summary does not hide a wrong node or a missing field in
// the same run.
TEST_P(BusDecoderTable, DecodesTheLastFrame) {
    const Case& c = GetParam();
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
    // Without the reader only the two setups that parse the EDS are skipped; the others run as
    // usual. The check has to stand before Prepare, which would call the parser. GTEST_SKIP leaves
    // the test body at once.
    if (c.setup == Setup::kNode5Eds || c.setup == Setup::kNode5EdsAndPdo) {
        GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
    }
#endif
    // A new decoder for each case, because it remembers SDO transfers and guarding requests. A
    // shared one would make a case such as SdoSegmentWithoutInitiate depend on the cases that ran
    // before it.
    BusDecoder decoder;
    Prepare(decoder, c.setup);
    // Declared outside the loop so that the result of the last frame is still there for the
    // comparisons below.
    DecodedFrame decoded;
    for (const BusFrame& frame : c.frames) {
        // Service and node are asked for before Decode, as Decode may change what the decoder
        // remembers about a conversation. Asked afterwards, they would not show what a filter gets
        // when it decides whether a frame is to be decoded at all.
        const Service service = decoder.ServiceOf(frame);
        const auto node = decoder.NodeOf(frame);
        // Frames a filter would drop still have to be decoded if later ones depend on them: the
        // name and size of a transfer are in its first frames, not in its segments.
        decoded = decoder.Decode(frame);
        // What filters see before decoding is what decoding says.
        EXPECT_EQ(decoded.service, service);
        // Both sides are optional, so a frame without a node must give an empty result from both
        // calls; an empty one does not equal node 0.
        EXPECT_EQ(decoded.node, node);
    }
    // Set only after the loop, so that it describes the frame being checked. Failures inside the
    // loop come without this trace.
    SCOPED_TRACE(Describe(decoded));
    EXPECT_EQ(decoded.service, c.service);
    EXPECT_EQ(decoded.node, c.node);
    if (c.partOnly) {
        // find returns npos when the part is absent, so inequality means that it occurs somewhere
        // in the summary, at the start, in the middle or at the end.
        EXPECT_NE(decoded.summary.find(c.summary), std::string::npos);
    } else {
        EXPECT_EQ(decoded.summary, c.summary);
    }
    // For each expected field the whole list is searched, so the order in which the decoder adds
    // its fields does not matter.
    for (const DecodedField& expected : c.fields) {
        bool found = false;
        for (const DecodedField& field : decoded.fields) {
            // Key and value must match in the same field. Comparing the variants also compares
            // their alternatives, so an unsigned 5 is not found where a signed 5 is expected.
            found = found || (field.key == expected.key && field.value == expected.value);
        }
        EXPECT_TRUE(found) << "no field " << expected.key << " with the expected value";
    }
}

// Gives each row a test of its own, named like
// Frames/BusDecoderTable.DecodesTheLastFrame/NmtStart, so that a single case can be picked with
// the googletest filter.
INSTANTIATE_TEST_SUITE_P(Frames, BusDecoderTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Without this the tests would be numbered, and inserting a row would
                             // rename those after it. googletest rejects duplicate names and
                             // characters other than letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Reading a name back must give the service it came from, so two services cannot share a name. The
// list is written out by hand: an enumerator added to Service is covered only once it is added
// here too.
TEST(BusDecoder, ServiceNamesReadBack) {
    for (Service service :
         {Service::kNmt, Service::kSync, Service::kTime, Service::kEmcy, Service::kPdo,
          Service::kSdo, Service::kHeartbeat, Service::kLss, Service::kOther}) {
        // ParseServiceName returns an optional, so a name it does not know compares unequal to the
        // service and fails here.
        EXPECT_EQ(ParseServiceName(ServiceName(service)), service);
    }
    // Together with the loop above this shows that the name of kHeartbeat is a different word: if
    // it were "heartbeat", reading it back would have to succeed.
    EXPECT_EQ(ParseServiceName("heartbeat"), std::nullopt);
    // Capitals are not accepted for the NMT service, so code that takes names from a user must
    // pass them in the exact spelling ServiceName gives.
    EXPECT_EQ(ParseServiceName("NMT"), std::nullopt);
}

// Checks the CRC against the usual check string. 0x31C3 belongs to the polynomial 0x1021 with a
// start value of 0; a start value of 0xFFFF would give 0x29B1 for the same string, so the test
// also pins down the start value.
TEST(BusDecoder, BlockCrcIsCrc16Ccitt) {
    const std::string check = "123456789";
    // The digits are taken as characters, 0x31 to 0x39, without the terminating zero, which would
    // change the result.
    const std::vector<std::uint8_t> bytes(check.begin(), check.end());
    // The one-argument call starts a new CRC. Below, the result for "1234" is passed as the start
    // value for "56789" and must lead to the same 0x31C3, which lets a CRC be carried on from one
    // part of the data to the next without joining them.
    EXPECT_EQ(SdoBlockCrc(bytes), 0x31C3);
    // Continued over parts, the same.
    EXPECT_EQ(SdoBlockCrc(std::span(bytes).subspan(4), SdoBlockCrc(std::span(bytes).first(4))),
              0x31C3);
}

// The conversation of one node does not mix with another's.
TEST(BusDecoder, SdoConversationsArePerNode) {
    // One decoder for both nodes, as on a real bus where their frames are interleaved; with two
    // decoders the test would prove nothing.
    BusDecoder decoder;
    // Opens an upload of 20 bytes from 0x1008:00 for node 5. The request on 0x605 is left out,
    // which shows that the server's response is enough for the decoder to know the transfer.
    decoder.Decode(Sdo(0x585, {0x41, 0x08, 0x10, 0x00, 20}));
    // 0x586 is the response identifier of node 6, which has no transfer open. Its segment must be
    // reported as one whose start was not seen, and not be counted towards the upload of node 5.
    const DecodedFrame other = decoder.Decode(Sdo(0x586, {0x00, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(other.summary.find("start of the transfer not seen"), std::string::npos)
        << other.summary;
    // The same bytes on node 5's identifier must be segment 1. Had the frame of node 6 been
    // counted here, this one would be segment 2 and its toggle bit would be wrong.
    const DecodedFrame own = decoder.Decode(Sdo(0x585, {0x00, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(own.summary.find("segment 1 of the upload of 0x1008:00"), std::string::npos)
        << own.summary;
}

// A sub-block the receiver acks only in part is sent again from there; the CRC counts each
// byte once.
TEST(BusDecoder, BlockRetransmissionCountsAckedSegmentsOnly) {
    // The full data are the bytes 00 to 09, as in BlockDownloadOf3000. The sub-block size is 2,
    // and the second segment first arrives with the bytes EE EE EE, which the receiver does not
    // acknowledge.
    BusDecoder decoder;
    // The ack 0xA2 with sequence 1 confirms only the bytes 00 to 06. The decoder may therefore add
    // a segment to the data only when the ack arrives: on reception it cannot know yet whether the
    // segment will be sent again, not even when it is marked as last.
    for (const BusFrame& frame :
         {Sdo(0x605, {0xC6, 0x00, 0x30, 0x00, 10}), Sdo(0x585, {0xA4, 0x00, 0x30, 0x00, 2}),
          Sdo(0x605, {0x01, 0, 1, 2, 3, 4, 5, 6}), Sdo(0x605, {0x82, 0xEE, 0xEE, 0xEE}),
          Sdo(0x585, {0xA2, 1, 2})}) {
        decoder.Decode(frame);
    }
    // The remaining bytes 07 08 09 come again with the sequence number starting over at 1 and the
    // last flag set: 0x80 | 1 = 0x81. Numbering restarts in each sub-block, so this one is
    // sub-block 2 segment 1.
    const DecodedFrame again = decoder.Decode(Sdo(0x605, {0x81, 7, 8, 9}));
    EXPECT_NE(again.summary.find("sub-block 2 segment 1"), std::string::npos) << again.summary;
    // This ack is needed before the end frame, since it is what adds the repeated segment to the
    // data. Without it only 7 of the 10 bytes would be confirmed.
    decoder.Decode(Sdo(0x585, {0xA2, 1, 2}));
    // 4 unused bytes leave 7 + 3 = 10 bytes of data, and 78 23 is the CRC 0x2378 of 00 to 09. The
    // end frame can match only if the EE bytes were dropped and the repeated bytes counted once.
    const DecodedFrame end = decoder.Decode(Sdo(0x605, {0xC1 | 4 << 2, 0x78, 0x23}));
    EXPECT_NE(end.summary.find("(matches the data)"), std::string::npos) << end.summary;
}

}  // namespace
