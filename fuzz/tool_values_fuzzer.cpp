// The tool's typed values: what a user types for `sdo write` ("TYPE:TEXT", e.g.
// "u16:0x1234", "hex:01 ab"), and the rendering of the bytes a read returns.
//
// Checked: a bad value fails with MasterError only; a good one has its type's size, and
// the value `sdo read` shows for those bytes, typed in again, gives the same bytes.
// Rendering arbitrary bytes as any type never fails.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/typed_value.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr ValueType kAllTypes[] = {
    ValueType::Auto, ValueType::Bool, ValueType::U8,  ValueType::U16,     ValueType::U32,
    ValueType::U64,  ValueType::I8,   ValueType::I16, ValueType::I32,     ValueType::I64,
    ValueType::F32,  ValueType::F64,  ValueType::Str, ValueType::Unicode, ValueType::Hex};

std::size_t SizeOf(ValueType type) {
    switch (type) {
        case ValueType::Bool:
        case ValueType::U8:
        case ValueType::I8:
            return 1;
        case ValueType::U16:
        case ValueType::I16:
            return 2;
        case ValueType::U32:
        case ValueType::I32:
        case ValueType::F32:
            return 4;
        case ValueType::U64:
        case ValueType::I64:
        case ValueType::F64:
            return 8;
        default:
            return 0;
    }
}

// What `sdo read` shows, as a user would type it again: "500 (0x01F4)" -> "500".
std::string TypedAgain(ValueType type, std::span<const std::uint8_t> bytes) {
    const DecodedValue shown = DecodeValue(type, bytes);
    if (type == ValueType::Str) {
        return std::string(bytes.begin(), bytes.end());
    }
    if (type == ValueType::Unicode) {
        return tavikcan::eds::Utf16LeToUtf8(bytes);  // the text, before it is escaped
    }
    if (type == ValueType::Hex) {
        return bytes.empty() ? std::string() : shown.text;
    }
    return shown.text.substr(0, shown.text.find(" ("));
}

void CheckRoundTrip(ValueType type, const std::vector<std::uint8_t>& bytes) {
    if (type == ValueType::F64) {
        return;  // shown with nine digits: not meant to be exact
    }
    if (type == ValueType::F32) {
        float value;
        std::memcpy(&value, bytes.data(), sizeof value);
        if (std::isnan(value)) {
            return;  // a NaN's payload is not shown
        }
    }
    Check(EncodeValue(type, TypedAgain(type, bytes)) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (ValueType type : kAllTypes) {
        (void)DecodeValue(type, std::span<const std::uint8_t>(data, size));
    }
    const std::size_t colon = input.find(':');
    if (colon == std::string::npos) {
        return 0;
    }
    ValueType type;
    try {
        type = ParseValueType(input.substr(0, colon));
    } catch (const MasterError&) {
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = EncodeValue(type, input.substr(colon + 1));
    } catch (const MasterError&) {
        return 0;  // refused with a message: fine
    }
    Check(SizeOf(type) == 0 || bytes.size() == SizeOf(type));
    CheckRoundTrip(type, bytes);
    return 0;
}
