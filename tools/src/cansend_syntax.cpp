/*
 * Converts between cansend text and BusFrame, and derives the COB-ID form of a frame's identifier.
 * ParseCansendFrame splits the text at the first '#', has the left part parsed as the identifier,
 * and sends the right part to either the remote or the data parser. Those helpers fill one shared
 * frame step by step and leave by throwing through Refuse, so a caller gets a complete frame or an
 * exception.
 */
#include "cansend_syntax.h"

#include "output.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

namespace {

constexpr std::size_t kMostBytes = 8;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character IsHexDigit accepted. Setting bit 0x20 folds A-F onto a-f, so 'B' becomes 'b'
// and gives 1 + 10 = 11.
unsigned HexValue(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

[[noreturn]] void Refuse(const std::string& message) {
    throw CansendSyntaxError(message);
}

std::string Shown(char c) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed; they are then
    // shown by number, like control characters.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        return "byte 0x" + Hex(static_cast<unsigned char>(c), 2);
    }
    return std::string("'") + c + "'";
}

void ParseIdentifier(std::string_view id, BusFrame& frame) {
    if (id.empty()) {
        Refuse("no identifier before '#' (123#DEADBEEF)");
    }
    for (char c : id) {
        if (!IsHexDigit(c)) {
            Refuse(Shown(c) + " in the identifier is no hex digit");
        }
    }
    if (id.size() != 3 && id.size() != 8) {
        Refuse("the identifier has " + std::to_string(id.size()) +
               " hex digits: 3 for 11 bits (123), 8 for 29 bits (00000123)");
    }
    std::uint32_t value = 0;
    for (char c : id) {
        // Eight digits at most fill the 32 bits, so this cannot overflow: 123 runs 1, 18, 291
        // (0x123).
        value = value * 16 + HexValue(c);
    }
    // The digit count alone picks the frame kind, never the value: 00000123 is extended although
    // 123 would fit 11 bits.
    frame.extended = id.size() == 8;
    if (!frame.extended && value > 0x7FF) {
        Refuse("11-bit identifiers go up to 7FF (8 digits make a 29-bit one: " +
               std::string(5, '0') + std::string(id) + ")");
    }
    if (frame.extended && value > 0x1FFFFFFF) {
        Refuse("29-bit identifiers go up to 1FFFFFFF");
    }
    frame.id = value;
}

void ParseRemote(std::string_view rest, BusFrame& frame) {
    frame.remote = true;
    frame.dlc = 0;
    if (rest.empty()) {
        return;
    }
    if (rest.size() != 1 || rest[0] < '0' || rest[0] > '9') {
        Refuse("a remote frame takes one digit after R, its length 0..8 (123#R4)");
    }
    if (rest[0] == '9') {
        Refuse("a remote frame's length is 0..8 (R9 would need a DLC above 8)");
    }
    frame.dlc = static_cast<std::uint8_t>(rest[0] - '0');
}

void ParseData(std::string_view data, BusFrame& frame) {
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < data.size()) {
        // In 1122. the last '.' ends the loop. In 11..22 only the first '.' is skipped, and the
        // second fails the hex check below, which adds the hint about one '.'.
        if (data[at] == '.') {
            ++at;  // one separator before a byte, or at the end
            if (at == data.size()) {
                break;
            }
        }
        if (data[at] == '_') {
            Refuse("a data length code of 9..15 (_" + std::string(data.substr(at + 1)) +
                   ") is not supported: classic CAN frames here carry 0..8 bytes");
        }
        if (!IsHexDigit(data[at])) {
            Refuse(Shown(data[at]) + " in the data is no hex digit" +
                   (data[at] == '.' ? " (one '.' at most between two bytes)" : ""));
        }
        if (at + 1 >= data.size() || !IsHexDigit(data[at + 1])) {
            Refuse("the data ends in half a byte: each byte takes two hex digits (0A, not A)");
        }
        // Tested before the write, so a ninth byte is refused and never stored past index 7.
        if (count == kMostBytes) {
            Refuse(
                "more than 8 data bytes: a classic CAN frame carries 8 at most (CAN FD, ##, "
                "is not supported)");
        }
        frame.data[count++] =
            static_cast<std::uint8_t>(HexValue(data[at]) * 16 + HexValue(data[at + 1]));
        at += 2;
    }
    frame.dlc = static_cast<std::uint8_t>(count);
}

}  // namespace

BusFrame ParseCansendFrame(std::string_view text) {
    BusFrame frame;
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        Refuse("no '#' between identifier and data (123#DEADBEEF, 123#R)");
    }
    ParseIdentifier(text.substr(0, hash), frame);
    const std::string_view rest = text.substr(hash + 1);
    // Caught here so that the message names CAN FD; ParseData would only call the second '#' no
    // hex digit.
    if (!rest.empty() && rest[0] == '#') {
        Refuse(
            "CAN FD frames (##) are not supported: the bridge carries classic CAN frames "
            "of up to 8 bytes");
    }
    if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
        ParseRemote(rest.substr(1), frame);
    } else {
        ParseData(rest, frame);
    }
    return frame;
}

std::string CansendText(const BusFrame& frame) {
    // The padding carries the frame kind: identifier 0x123 is written 00000123 when extended and
    // 123 when not, which is what ParseIdentifier tells them apart by.
    std::string text = Hex(frame.id, frame.extended ? 8 : 3) + "#";
    if (frame.remote) {
        return text + "R" + (frame.dlc > 0 ? std::to_string(frame.dlc) : std::string());
    }
    return text + HexBytes(std::span(frame.data.data(), frame.dlc), "");
}

std::uint32_t CobIdOf(const BusFrame& frame) {
    return frame.extended ? (frame.id | TAVIKCAN_COBID_EXTENDED) : frame.id;
}

}  // namespace tavikcan::tool
