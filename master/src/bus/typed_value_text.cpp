/*
 * Shows raw CANopen values by their data type, each as text, a value for the field, and a flag
 * that is false where the type could not be applied. ShowValue takes whole little-endian bytes.
 * ShowBitField takes up to 64 bits held in an integer, handles booleans and integers at any such
 * width itself, and passes other types back to ShowValue when they fill whole bytes. Data that
 * does not fit its type falls back to hex.
 */
#include "bus/typed_value_text.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "bus/bus_text.h"
#include "bus/sync_time_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;
namespace dt = eds::data_type;

namespace {

ShownValue Bytes(std::span<const std::uint8_t> bytes) {
    std::string text = HexBytes(bytes);
    return {text, text, false};
}

// The hex digits follow the width, rounded up to whole nibbles, so 12 bits ask for 3 digits.
// Fields narrower than a byte get the decimal number only.
ShownValue Unsigned(std::uint64_t value, unsigned bits) {
    std::string text = std::to_string(value);
    if (bits >= 8) {
        text += " (" + Hex(value, static_cast<int>((bits + 3) / 4)) + ")";
    }
    return {text, value, true};
}

ShownValue Signed(std::int64_t value) {
    return {std::to_string(value), value, true};
}

// Without a precision, to_chars writes the shortest text that reads back as the same Real: a float
// 0.1 shows as 0.1, though widened to double for the field it is no longer exactly that.
template <typename Real>
ShownValue RealValue(Real value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {std::string(text, result.ptr), static_cast<double>(value), true};
}

}  // namespace

ShownValue ShowValue(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    switch (dataType) {
        case dt::kVisibleString:
            // The field keeps the text as it is; the summary, which a terminal shows, has
            // only printable ASCII.
            return {"\"" + PrintableText(bytes) + "\"",
                    Utf8Text(std::string(bytes.begin(), bytes.end())), true};
        case dt::kUnicodeString: {
            std::string text = eds::Utf16LeToUtf8(bytes);
            // Braced initializers run left to right, so the text is read here before it is moved
            // from.
            return {"\"" + WithoutControls(text) + "\"", std::move(text), true};
        }
        case dt::kOctetString:
        case dt::kDomain:
            return Bytes(bytes);
        default:
            break;
    }
    const std::size_t size = eds::FixedSize(dataType);
    // From here on the length is exactly the type's own, which the fixed reads below (bytes[0],
    // first(4), subspan(4, 2)) rely on.
    if (size == 0 || size != bytes.size()) {
        return Bytes(bytes);
    }
    if (dataType == dt::kBoolean) {
        const bool value = bytes[0] != 0;
        return {value ? "true" : "false", value, true};
    }
    if (dataType == dt::kTimeOfDay) {
        const auto ms = static_cast<std::uint32_t>(LittleEndian(bytes.first(4)) & 0x0FFFFFFFu);
        const auto days = static_cast<std::uint16_t>(LittleEndian(bytes.subspan(4, 2)));
        std::string text = TimeOfDayText(ms, days);
        return {text, text, true};
    }
    if (dataType == dt::kTimeDifference) {
        const auto ms = static_cast<std::uint32_t>(LittleEndian(bytes.first(4)) & 0x0FFFFFFFu);
        const auto days = static_cast<std::uint16_t>(LittleEndian(bytes.subspan(4, 2)));
        std::string text = std::to_string(days) + " days " + std::to_string(ms) + " ms";
        return {text, text, true};
    }
    if (dataType == dt::kReal32) {
        const auto pattern = static_cast<std::uint32_t>(LittleEndian(bytes));
        float value;
        // Copies the bit pattern; a numeric conversion would turn 0x3F800000 into 1065353216
        // instead of 1.0.
        std::memcpy(&value, &pattern, sizeof value);
        return RealValue(value);
    }
    if (dataType == dt::kReal64) {
        const std::uint64_t pattern = LittleEndian(bytes);
        double value;
        std::memcpy(&value, &pattern, sizeof value);
        return RealValue(value);
    }
    if (eds::IsSignedInteger(dataType)) {
        return Signed(eds::DecodeSigned(bytes));
    }
    if (eds::IsUnsignedInteger(dataType)) {
        return Unsigned(LittleEndian(bytes), static_cast<unsigned>(size * 8));
    }
    return Bytes(bytes);
}

ShownValue ShowBitField(std::uint16_t dataType, std::uint64_t raw, unsigned bits) {
    // Keeps the shifts below defined: bits - 1 would wrap around at 0 bits.
    if (bits == 0 || bits > 64) {
        return {"(" + std::to_string(bits) + " bits)", std::string(), false};
    }
    // Bits above the field are dropped. A full 64 bits skip this, as shifting by the whole width
    // is undefined.
    if (bits < 64) {
        raw &= (std::uint64_t{1} << bits) - 1;
    }
    if (dataType == 0 || !eds::IsKnownType(dataType)) {
        const std::string text = Hex(raw, static_cast<int>((bits + 3) / 4));
        return {text, raw, false};
    }
    if (dataType == dt::kBoolean) {
        const bool value = raw != 0;
        return {value ? "true" : "false", value, true};
    }
    if (eds::IsSignedInteger(dataType)) {
        std::int64_t value = static_cast<std::int64_t>(raw);
        // Extends the sign from the field's top bit: 12 bits holding 0xFFE have bit 11 set, so the
        // bits above are filled with ones and the value is -2.
        if (bits < 64 && (raw >> (bits - 1) & 1) != 0) {
            value = static_cast<std::int64_t>(raw | ~((std::uint64_t{1} << bits) - 1));
        }
        return Signed(value);
    }
    if (eds::IsUnsignedInteger(dataType)) {
        return Unsigned(raw, bits);
    }
    // Reals, strings, times: their bytes, if the bits make whole bytes.
    if (bits % 8 != 0) {
        const std::string text = Hex(raw, static_cast<int>((bits + 3) / 4));
        return {text, raw, false};
    }
    // Rebuilds the little-endian bytes ShowValue expects: 16 bits holding 0x1234 become 34 12. If
    // their number does not match a fixed-size type, ShowValue gives them in hex.
    std::vector<std::uint8_t> bytes(bits / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
    return ShowValue(dataType, bytes);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
