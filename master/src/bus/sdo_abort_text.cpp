/*
 * Maps the 32-bit abort codes of SDO transfers to short English phrases. It is a plain lookup
 * without state, and the SDO decoder puts its result into the summary and the abortText field of
 * an abort frame.
 */
#include "tavikcan/master/sdo_abort_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// Expects the code as a number, already put together from its little-endian bytes: 00 00 02 06 in
// the frame is 0x06020000, "object does not exist in the object dictionary". The cases stand in
// ascending order, which makes a gap or a new code easy to place.
std::string AbortCodeText(std::uint32_t abortCode) {
    switch (abortCode) {
        case 0x05030000:
            return "toggle bit not alternated";
        case 0x05040000:
            return "SDO protocol timed out";
        case 0x05040001:
            return "command specifier not valid or unknown";
        case 0x05040002:
            return "invalid block size";
        case 0x05040003:
            return "invalid sequence number";
        case 0x05040004:
            return "CRC error";
        case 0x05040005:
            return "out of memory";
        case 0x06010000:
            return "unsupported access to an object";
        case 0x06010001:
            return "attempt to read a write-only object";
        case 0x06010002:
            return "attempt to write a read-only object";
        case 0x06020000:
            return "object does not exist in the object dictionary";
        case 0x06040041:
            return "object cannot be mapped to the PDO";
        case 0x06040042:
            return "the PDO length would be exceeded";
        case 0x06040043:
            return "general parameter incompatibility";
        case 0x06040047:
            return "general internal incompatibility in the device";
        case 0x06060000:
            return "access failed due to a hardware error";
        case 0x06070010:
            return "data type does not match, length of service parameter does not match";
        case 0x06070012:
            return "data type does not match, length of service parameter too high";
        case 0x06070013:
            return "data type does not match, length of service parameter too low";
        case 0x06090011:
            return "subindex does not exist";
        case 0x06090030:
            return "invalid value for parameter";
        case 0x06090031:
            return "value of parameter written too high";
        case 0x06090032:
            return "value of parameter written too low";
        case 0x06090036:
            return "maximum value is less than minimum value";
        case 0x060A0023:
            return "resource not available: SDO connection";
        case 0x08000000:
            return "general error";
        case 0x08000020:
            return "data cannot be transferred or stored to the application";
        case 0x08000021:
            return "data cannot be transferred because of local control";
        case 0x08000022:
            return "data cannot be transferred because of the present device state";
        case 0x08000023:
            return "object dictionary dynamic generation fails or no object dictionary is present";
        case 0x08000024:
            return "no data available";
        // An unknown code gives an empty text and not a placeholder. The SDO decoder tests for
        // that and writes "unknown code" next to the hex number, so a phrase returned here would
        // be shown as if it were the meaning of the code.
        default:
            return "";
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
