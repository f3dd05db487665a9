#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

std::string Hex(std::uint64_t value, int width) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(text.size()) < width) {
        text.insert(text.begin(), '0');
    }
    return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += separator;
        }
        text += Hex(bytes[i], 2);
    }
    return text;
}

std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            text += "\\x" + Hex(b, 2);
        }
    }
    return text;
}

std::string Printable(std::string_view text) {
    return Printable(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
