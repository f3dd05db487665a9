// Text form of a bridge address, as the connection and maintenance traces show it.
#include "tavikcan/bridge/tavik_can_bridge_address.h"

#include <cstddef>

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

constexpr std::size_t kIpBytes = 4;
constexpr std::size_t kMacBytes = 6;

void AppendDecimal(std::string& text, std::uint8_t value) {
    if (value >= 100) {
        text += static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
        text += static_cast<char>('0' + value / 10 % 10);
    }
    text += static_cast<char>('0' + value % 10);
}

void AppendHex2(std::string& text, std::uint8_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
}

}  // namespace

// "{0}.{1}.{2}.{3} MAC: {4:X2}-{5:X2}-{6:X2}-{7:X2}-{8:X2}-{9:X2}". The host may set
// arrays of any length, or none; a byte the array does not hold is shown as "?", so
// the text keeps its shape and nothing past an array is read.
std::string TavikCanBridgeAddress::ToString() const {
    std::string text;
    text.reserve(40);
    for (std::size_t i = 0; i < kIpBytes; ++i) {
        if (i != 0) {
            text += '.';
        }
        if (i < ipAddress.size()) {
            AppendDecimal(text, ipAddress[i]);
        } else {
            text += '?';
        }
    }
    text += " MAC: ";
    for (std::size_t i = 0; i < kMacBytes; ++i) {
        if (i != 0) {
            text += '-';
        }
        if (i < macAddress.size()) {
            AppendHex2(text, macAddress[i]);
        } else {
            text += '?';
        }
    }
    return text;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
