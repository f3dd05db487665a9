/*
 * Classifies CANopen type indexes and converts numbers to and from their little-endian bytes. The
 * size table is the base: a type is known if it has a fixed size or is one of the string types,
 * and a size of 0 marks the rest. The real conversions go through the unsigned ones, moving the
 * bit pattern unchanged, and signed decoding extends the sign of an unsigned result. The functions
 * hold no state, and the encoders do not check ranges, so callers use the Fits functions first
 * when a value may be too large.
 */
#include "tavikcan/eds/data_type.h"

#include <cstring>

namespace tavikcan::eds {

std::size_t FixedSize(std::uint16_t type) {
    using namespace data_type;
    switch (type) {
        case kBoolean:
        case kInteger8:
        case kUnsigned8:
            return 1;
        case kInteger16:
        case kUnsigned16:
            return 2;
        case kInteger24:
        case kUnsigned24:
            return 3;
        case kInteger32:
        case kUnsigned32:
        case kReal32:
            return 4;
        case kInteger40:
        case kUnsigned40:
            return 5;
        case kInteger48:
        case kUnsigned48:
        case kTimeOfDay:
        case kTimeDifference:
            return 6;
        case kInteger56:
        case kUnsigned56:
            return 7;
        case kInteger64:
        case kUnsigned64:
        case kReal64:
            return 8;
        // Strings, domains and unknown types all end here, so 0 alone does not tell a valid
        // variable-size type from an invalid one; IsKnownType does.
        default:
            return 0;
    }
}

bool IsStringType(std::uint16_t type) {
    using namespace data_type;
    return type == kVisibleString || type == kOctetString || type == kUnicodeString ||
           type == kDomain;
}

bool IsKnownType(std::uint16_t type) {
    return FixedSize(type) != 0 || IsStringType(type);
}

bool IsSignedInteger(std::uint16_t type) {
    using namespace data_type;
    switch (type) {
        case kInteger8:
        case kInteger16:
        case kInteger24:
        case kInteger32:
        case kInteger40:
        case kInteger48:
        case kInteger56:
        case kInteger64:
            return true;
        default:
            return false;
    }
}

bool IsUnsignedInteger(std::uint16_t type) {
    using namespace data_type;
    switch (type) {
        case kBoolean:
        case kUnsigned8:
        case kUnsigned16:
        case kUnsigned24:
        case kUnsigned32:
        case kUnsigned40:
        case kUnsigned48:
        case kUnsigned56:
        case kUnsigned64:
            return true;
        default:
            return false;
    }
}

bool IsReal(std::uint16_t type) {
    return type == data_type::kReal32 || type == data_type::kReal64;
}

// TIME_OF_DAY and TIME_DIFFERENCE are in neither group, although they have a fixed size of 6
// bytes, so code handling them needs its own case.
bool IsInteger(std::uint16_t type) {
    return IsSignedInteger(type) || IsUnsignedInteger(type);
}

const char* DataTypeName(std::uint16_t type) {
    using namespace data_type;
    switch (type) {
        case kBoolean:
            return "BOOLEAN";
        case kInteger8:
            return "INTEGER8";
        case kInteger16:
            return "INTEGER16";
        case kInteger24:
            return "INTEGER24";
        case kInteger32:
            return "INTEGER32";
        case kInteger40:
            return "INTEGER40";
        case kInteger48:
            return "INTEGER48";
        case kInteger56:
            return "INTEGER56";
        case kInteger64:
            return "INTEGER64";
        case kUnsigned8:
            return "UNSIGNED8";
        case kUnsigned16:
            return "UNSIGNED16";
        case kUnsigned24:
            return "UNSIGNED24";
        case kUnsigned32:
            return "UNSIGNED32";
        case kUnsigned40:
            return "UNSIGNED40";
        case kUnsigned48:
            return "UNSIGNED48";
        case kUnsigned56:
            return "UNSIGNED56";
        case kUnsigned64:
            return "UNSIGNED64";
        case kReal32:
            return "REAL32";
        case kReal64:
            return "REAL64";
        case kVisibleString:
            return "VISIBLE_STRING";
        case kOctetString:
            return "OCTET_STRING";
        case kUnicodeString:
            return "UNICODE_STRING";
        case kTimeOfDay:
            return "TIME_OF_DAY";
        case kTimeDifference:
            return "TIME_DIFFERENCE";
        case kDomain:
            return "DOMAIN";
        default:
            return "";
    }
}

std::vector<std::uint8_t> EncodeUnsigned(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Low byte first: 0x1234 with size 2 gives 34 12. Higher bits that do not fit are dropped.
    // Stopping at 8 avoids shifting by 64 bits or more, which is undefined; bytes beyond that stay
    // zero.
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::uint64_t DecodeUnsigned(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        // The byte is widened before the shift, because a promoted int could not be shifted by up
        // to 56 bits. An empty span gives 0, and bytes after the eighth are ignored.
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

std::int64_t DecodeSigned(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = DecodeUnsigned(bytes);
    std::size_t size = bytes.size() < 8 ? bytes.size() : 8;
    // The top bit of the last byte is the sign. FE FF decodes to 0xFFFE; its last byte has 0x80
    // set, so all bits from 16 up are filled and the result is -2. Eight bytes already fill the
    // value, and a shift by 64 would be undefined.
    if (size > 0 && size < 8 && (bytes[size - 1] & 0x80) != 0) {
        value |= ~std::uint64_t{0} << (8 * size);
    }
    return static_cast<std::int64_t>(value);
}

double DecodeReal(std::uint16_t type, std::span<const std::uint8_t> bytes) {
    // Too few bytes, or a type that is not real, fall through to 0.0, which a caller cannot tell
    // from a real zero. Surplus bytes are ignored.
    if (type == data_type::kReal32 && bytes.size() >= 4) {
        auto raw = static_cast<std::uint32_t>(DecodeUnsigned(bytes.first(4)));
        float value;
        // memcpy carries the bits over without breaking the aliasing rules; a cast would convert
        // the number instead.
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    if (type == data_type::kReal64 && bytes.size() >= 8) {
        std::uint64_t raw = DecodeUnsigned(bytes.first(8));
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    return 0.0;
}

std::vector<std::uint8_t> EncodeReal(std::uint16_t type, double value) {
    if (type == data_type::kReal32) {
        // Narrowing rounds to the nearest float under the usual IEEE rounding, so 0.1 does not
        // come back as the same double.
        float narrow = static_cast<float>(value);
        std::uint32_t raw;
        std::memcpy(&raw, &narrow, sizeof raw);
        return EncodeUnsigned(raw, 4);
    }
    // Every type other than REAL32 takes this path and yields 8 bytes, so callers must pass a real
    // type.
    std::uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return EncodeUnsigned(raw, 8);
}

bool FitsUnsigned(std::uint64_t value, std::size_t size) {
    // The size test comes first because shifting by 64 is undefined. For size 1 the bound is 256,
    // so 255 fits and 256 does not.
    return size >= 8 || value < (std::uint64_t{1} << (8 * size));
}

bool FitsSigned(std::int64_t value, std::size_t size) {
    if (size >= 8) {
        return true;
    }
    // For size 1 the limit is 128, giving -128 to 127; for size 3 it is 8388608. `size` must be at
    // least 1 for the shift count to be valid.
    std::int64_t limit = std::int64_t{1} << (8 * size - 1);
    return value >= -limit && value < limit;
}

}  // namespace tavikcan::eds
