#include "tavikcan/master/typed_value.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/master_error.h"
#include "text/hex_text.h"
#include "text/user_numbers.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

[[noreturn]] void BadValue(const std::string& message) {
    throw MasterError(Failure::kBadValue, message);
}

struct TypeInfo {
    ValueType type;
    const char* name;
    std::size_t size;  // 0: any length
};
constexpr TypeInfo kTypes[] = {
    {ValueType::U8, "u8", 1},           {ValueType::U16, "u16", 2},   {ValueType::U32, "u32", 4},
    {ValueType::U64, "u64", 8},         {ValueType::I8, "i8", 1},     {ValueType::I16, "i16", 2},
    {ValueType::I32, "i32", 4},         {ValueType::I64, "i64", 8},   {ValueType::F32, "f32", 4},
    {ValueType::F64, "f64", 8},         {ValueType::Bool, "bool", 1}, {ValueType::Str, "str", 0},
    {ValueType::Unicode, "unicode", 0}, {ValueType::Hex, "hex", 0},
};

const TypeInfo* Info(ValueType type) {
    for (const auto& info : kTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

bool IsSigned(ValueType t) {
    return t == ValueType::I8 || t == ValueType::I16 || t == ValueType::I32 || t == ValueType::I64;
}

std::vector<std::uint8_t> LittleEndian(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::uint64_t FromLittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ':' || c == ',')
            continue;
        digits += c;
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.size() % 2 != 0) {
        BadValue("bad hex value '" + text + "' (whole bytes expected, e.g. \"01 ab\")");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(ParseUnsigned(digits.substr(i, 2), 0xFF, "hex value", true)));
    }
    return bytes;
}

// UTF-8 text for a terminal: control characters escaped, everything else as it is.
std::string PrintableUtf8(const std::string& text) {
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F)
            shown += "\\x" + Hex(byte, 2);
        else
            shown += c;
    }
    return shown;
}

std::string FloatText(double value, int digits = 9) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}

// `text` as a float of the type's width: strtof for f32, strtod for f64. A finite text
// whose value the type cannot hold is refused rather than stored as inf or 0.
template <class Float>
Float ParseFloat(const std::string& text, const char* typeName) {
    errno = 0;
    char* end = nullptr;
    Float value;
    if constexpr (std::is_same_v<Float, float>) {
        value = std::strtof(text.c_str(), &end);
    } else {
        value = std::strtod(text.c_str(), &end);
    }
    const std::string what = std::string(typeName) + " value '" + text + "'";
    if (text.empty() || end == text.c_str() || *end != '\0') {
        BadValue("bad " + what + " (a number expected)");
    }
    if (errno == ERANGE) {
        const int digits = std::is_same_v<Float, float> ? 9 : 17;
        if (std::isinf(value)) {
            const std::string max = FloatText(std::numeric_limits<Float>::max(), digits);
            BadValue(what + " is out of range (-" + max + " to " + max + ")");
        }
        if (value == 0) {
            BadValue(what + " is too close to 0 (the smallest is " +
                     FloatText(std::numeric_limits<Float>::denorm_min(), digits) + ")");
        }
        // A subnormal value: taken, as close as the type comes.
    }
    return value;
}
}  // namespace

ValueType ParseValueType(const std::string& name) {
    for (const auto& info : kTypes) {
        if (name == info.name)
            return info.type;
    }
    BadValue("unknown type '" + name + "' (one of " + ValueTypeList() + ")");
}

const char* ValueTypeName(ValueType type) {
    const TypeInfo* info = Info(type);
    return info != nullptr ? info->name : "auto";
}

const char* ValueTypeList() {
    return "u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool str unicode hex";
}

std::size_t ValueTypeSize(ValueType type) {
    const TypeInfo* info = Info(type);
    return info != nullptr ? info->size : 0;
}

ValueType ValueTypeFromDataType(std::uint16_t dataType) {
    namespace type = eds::data_type;
    switch (dataType) {
        case type::kBoolean:
            return ValueType::Bool;
        case type::kInteger8:
            return ValueType::I8;
        case type::kInteger16:
            return ValueType::I16;
        case type::kInteger32:
            return ValueType::I32;
        case type::kUnsigned8:
            return ValueType::U8;
        case type::kUnsigned16:
            return ValueType::U16;
        case type::kUnsigned32:
            return ValueType::U32;
        case type::kReal32:
            return ValueType::F32;
        case type::kVisibleString:
            return ValueType::Str;
        case type::kUnicodeString:
            return ValueType::Unicode;
        case type::kOctetString:
        case type::kDomain:
            return ValueType::Hex;
        case type::kReal64:
            return ValueType::F64;
        case type::kInteger64:
            return ValueType::I64;
        case type::kUnsigned64:
            return ValueType::U64;
        default:
            return ValueType::Auto;
    }
}

std::vector<std::uint8_t> EncodeValue(ValueType type, const std::string& text) {
    switch (type) {
        case ValueType::Auto:
            BadValue("a value needs a type (--type, or an EDS file that names it)");
        case ValueType::Str:
            return {text.begin(), text.end()};
        case ValueType::Unicode: {
            auto utf16 = eds::Utf8ToUtf16Le(text);
            if (!utf16)
                BadValue("bad unicode value: the text is not valid UTF-8");
            return *utf16;
        }
        case ValueType::Hex:
            return ParseHexBytes(text);
        case ValueType::Bool:
            if (text == "true" || text == "1")
                return {1};
            if (text == "false" || text == "0")
                return {0};
            BadValue("bad bool value '" + text + "' (true, false, 1 or 0)");
        case ValueType::F32: {
            const float value = ParseFloat<float>(text, "f32");
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return LittleEndian(bits, 4);
        }
        case ValueType::F64: {
            const double value = ParseFloat<double>(text, "f64");
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return LittleEndian(bits, 8);
        }
        default:
            break;
    }
    std::size_t size = Info(type)->size;
    std::string what = std::string(ValueTypeName(type)) + " value";
    if (IsSigned(type)) {
        std::int64_t max = size == 8 ? std::numeric_limits<std::int64_t>::max()
                                     : (std::int64_t{1} << (8 * size - 1)) - 1;
        std::int64_t value = ParseInteger(text, -max - 1, max, what);
        return LittleEndian(static_cast<std::uint64_t>(value), size);
    }
    std::uint64_t max = size == 8 ? std::numeric_limits<std::uint64_t>::max()
                                  : (std::uint64_t{1} << (8 * size)) - 1;
    return LittleEndian(ParseUnsigned(text, max, what), size);
}

DecodedValue DecodeValue(ValueType type, std::span<const std::uint8_t> bytes) {
    if (type == ValueType::Auto) {
        bool printable = !bytes.empty();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bool trailingNul = bytes[i] == 0 && i + 1 == bytes.size();
            if (!trailingNul && (bytes[i] < 0x20 || bytes[i] >= 0x7F))
                printable = false;
        }
        // Text of three or more printable characters reads as text; numbers of the
        // usual widths as unsigned numbers; everything else as bytes.
        if (printable && bytes.size() >= 3)
            type = ValueType::Str;
        else if (bytes.size() == 1)
            type = ValueType::U8;
        else if (bytes.size() == 2)
            type = ValueType::U16;
        else if (bytes.size() == 4)
            type = ValueType::U32;
        else if (bytes.size() == 8)
            type = ValueType::U64;
        else
            type = ValueType::Hex;
    }
    const TypeInfo* info = Info(type);
    if (info != nullptr && info->size != 0 && info->size != bytes.size()) {
        type = ValueType::Hex;
    }
    std::uint64_t raw = FromLittleEndian(bytes);
    switch (type) {
        case ValueType::Str: {
            std::string text = Printable(bytes);
            while (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\x00") == 0) {
                text.resize(text.size() - 4);
            }
            std::size_t length = bytes.size();
            while (length > 0 && bytes[length - 1] == 0) {
                --length;
            }
            return {type, "\"" + text + "\"",
                    std::string(reinterpret_cast<const char*>(bytes.data()), length)};
        }
        case ValueType::Unicode: {
            std::string text = eds::Utf16LeToUtf8(bytes);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            return {type, "\"" + PrintableUtf8(text) + "\"", ValueData(text)};
        }
        case ValueType::Hex:
            return {type, bytes.empty() ? "(empty)" : HexBytes(bytes), HexBytes(bytes)};
        case ValueType::Bool:
            return {type, raw != 0 ? "true" : "false", raw != 0};
        case ValueType::F32: {
            std::uint32_t bits = static_cast<std::uint32_t>(raw);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return {type, FloatText(value), ValueData(double{value})};
        }
        case ValueType::F64: {
            double value;
            std::memcpy(&value, &raw, sizeof value);
            return {type, FloatText(value), ValueData(double{value})};
        }
        default:
            break;
    }
    if (IsSigned(type)) {
        unsigned bits = static_cast<unsigned>(8 * bytes.size());
        std::int64_t value = bits == 64
                                 ? static_cast<std::int64_t>(raw)
                                 : static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
        return {type,
                std::to_string(value) + " (0x" + Hex(raw, static_cast<int>(2 * bytes.size())) + ")",
                value};
    }
    return {type, std::to_string(raw) + " (0x" + Hex(raw, static_cast<int>(2 * bytes.size())) + ")",
            raw};
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
