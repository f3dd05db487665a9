/*
 * Decodes an emergency frame into a summary line and matching fields. The payload is read front to
 * back: two bytes of error code, one byte of error register, then up to five manufacturer bytes.
 * Each part is added only when its bytes are there, so a short frame still shows what it carries
 * and gets a problem note. The code is looked up twice, first for its class and then for a more
 * exact meaning, and both end up in the same summary.
 */
#include "bus/emcy_text.h"

#include "bus/bus_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

// The high byte is tried first, then its upper nibble as the wider group. 0x2310 has 0x23 and
// gives "current, output side"; 0x2010 has no entry for 0x20 and falls to nibble 2, "current".
std::string EmcyClassText(std::uint16_t errorCode) {
    const unsigned high = errorCode >> 8;
    switch (high) {
        case 0x00:
            return "error reset / no error";
        case 0x21:
            return "current, input side";
        case 0x22:
            return "current inside the device";
        case 0x23:
            return "current, output side";
        case 0x31:
            return "mains voltage";
        case 0x32:
            return "voltage inside the device";
        case 0x33:
            return "output voltage";
        case 0x41:
            return "ambient temperature";
        case 0x42:
            return "device temperature";
        case 0x61:
            return "internal software";
        case 0x62:
            return "user software";
        case 0x63:
            return "data set";
        case 0x81:
            return "communication";
        case 0x82:
            return "protocol error";
        case 0xF0:
            return "additional functions";
        case 0xFF:
            return "device specific";
        default:
            break;
    }
    // 0x01 to 0x0F and 0xF1 to 0xFE have no group here and end as "reserved".
    switch (high >> 4) {
        case 0x1:
            return "generic error";
        case 0x2:
            return "current";
        case 0x3:
            return "voltage";
        case 0x4:
            return "temperature";
        case 0x5:
            return "device hardware";
        case 0x6:
            return "device software";
        case 0x7:
            return "additional modules";
        case 0x8:
            return "monitoring";
        case 0x9:
            return "external error";
        default:
            return "reserved";
    }
}

// Matches the whole code, so 0x2311 gives "" although 0x2310 has a meaning.
std::string EmcyCodeText(std::uint16_t errorCode) {
    switch (errorCode) {
        case 0x2310:
            return "over-current";
        case 0x3210:
            return "DC-link over-voltage";
        case 0x4210:
            return "device too hot";
        case 0x8110:
            return "CAN overrun (objects lost)";
        case 0x8120:
            return "CAN in error passive mode";
        case 0x8130:
            return "life guard error or heartbeat error";
        case 0x8140:
            return "recovered from bus-off";
        case 0x8150:
            return "CAN-ID collision";
        case 0x8210:
            return "PDO not processed due to length error";
        case 0x8220:
            return "PDO length exceeded";
        case 0x8230:
            return "DAM MPDO not processed, destination object not available";
        case 0x8240:
            return "unexpected SYNC data length";
        case 0x8250:
            return "RPDO timeout";
        default:
            return "";
    }
}

std::string ErrorRegisterText(std::uint8_t errorRegister) {
    static const char* const kBits[8] = {"generic",       "current", "voltage",  "temperature",
                                         "communication", "profile", "reserved", "manufacturer"};
    std::string text;
    // Bit 0 comes first: 0x81 gives "generic, manufacturer".
    for (int bit = 0; bit < 8; ++bit) {
        if ((errorRegister >> bit & 1) != 0) {
            if (!text.empty()) {
                text += ", ";
            }
            text += kBits[bit];
        }
    }
    return text;
}

DecodedFrame DecodeEmcy(const BusFrame& frame, std::uint8_t node) {
    if (frame.remote) {
        // Returns before any payload is read, as a remote frame has none.
        DecodedFrame decoded = UnexpectedRemote(frame, Service::kEmcy, "EMCY");
        decoded.node = node;
        return decoded;
    }
    DecodedFrame decoded;
    decoded.service = Service::kEmcy;
    decoded.node = node;
    decoded.summary = "EMCY node " + std::to_string(node) + ":";
    const auto bytes = Payload(frame);
    if (bytes.size() >= 2) {
        // The low byte comes first on the bus: 10 23 is 0x2310.
        const auto code = static_cast<std::uint16_t>(LittleEndian(bytes.first(2)));
        const std::string classText = EmcyClassText(code);
        const std::string codeText = EmcyCodeText(code);
        decoded.summary += " " + Hex(code, 4) + " " + classText;
        if (!codeText.empty()) {
            decoded.summary += " (" + codeText + ")";
        }
        AddUnsigned(decoded, "errorCode", code);
        AddText(decoded, "errorClass", classText);
        if (!codeText.empty()) {
            AddText(decoded, "errorMeaning", codeText);
        }
    }
    if (bytes.size() >= 3) {
        const std::uint8_t reg = bytes[2];
        const std::string bits = ErrorRegisterText(reg);
        decoded.summary += ", error register " + Hex(reg, 2);
        if (!bits.empty()) {
            decoded.summary += " (" + bits + ")";
        }
        AddUnsigned(decoded, "errorRegister", reg);
        // Added even when no bit is set, so the field is then ""; errorMeaning, in contrast, is
        // left out when empty.
        AddText(decoded, "errorRegisterBits", bits);
    }
    // Starts at byte 3; the size check keeps an empty manufacturer part out of the summary.
    if (bytes.size() > 3) {
        const std::string manufacturer = HexBytes(bytes.subspan(3));
        decoded.summary += ", manufacturer " + manufacturer;
        AddText(decoded, "manufacturerData", manufacturer);
    }
    if (bytes.size() < 8) {
        // With 0 or 1 byte no part above has been written, so the raw content completes the
        // summary.
        if (bytes.size() < 2) {
            decoded.summary += bytes.empty() ? " no data" : " " + HexBytes(bytes);
        }
        // Also reached after 2 to 7 bytes were decoded in part.
        AddProblem(decoded, "too short: " + ByteCount(bytes.size()) + ", an EMCY has 8");
    }
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
