// The rendering of up to 4 data bytes that ends an SDO success line.
#include <bit>
#include <cstdint>
#include <locale>
#include <string>

#include "sdo/single_general_text.h"
#include "tavikcan/core/tavik_can_interface.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

// The first `count` bytes of `data` as a little-endian value; bytes that `data` does
// not hold (a short or absent array) count as zero, so nothing past its end is read.
std::uint32_t LittleEndianPrefix(const ByteArray& data, std::int32_t count) {
    std::uint32_t value = 0;
    const std::size_t available = data ? data.size() : 0;
    for (std::size_t i = 0; i < 4 && i < available && static_cast<std::int32_t>(i) < count; ++i) {
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

std::string UpperHex(std::uint32_t value) {
    return Common::Logging::Format("{0:X}", value);
}

}  // namespace

std::string TavikCanInterface::ConvertSdoDataToString(const ByteArray& data, std::int32_t size) {
    if (size <= 3) {
        return " - (UInt32):" + UpperHex(LittleEndianPrefix(data, size));
    }
    if (size == 4) {
        const std::uint32_t bits = LittleEndianPrefix(data, 4);
        // The one locale-dependent piece of the line: the host reads the number the way
        // its own locale writes numbers.
        const char decimalPoint =
            std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
        return " - (UInt32):" + UpperHex(bits) + ", (float32):" +
               detail::FormatSingleGeneral(std::bit_cast<float>(bits), decimalPoint);
    }
    return {};
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
