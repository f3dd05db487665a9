#pragma once

// CANopen basic data types (their type indexes, as DataType= names them) and the
// little-endian encoding of their values on the bus.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavikcan::eds {

namespace data_type {
inline constexpr std::uint16_t kBoolean = 0x0001;
inline constexpr std::uint16_t kInteger8 = 0x0002;
inline constexpr std::uint16_t kInteger16 = 0x0003;
inline constexpr std::uint16_t kInteger32 = 0x0004;
inline constexpr std::uint16_t kUnsigned8 = 0x0005;
inline constexpr std::uint16_t kUnsigned16 = 0x0006;
inline constexpr std::uint16_t kUnsigned32 = 0x0007;
inline constexpr std::uint16_t kReal32 = 0x0008;
inline constexpr std::uint16_t kVisibleString = 0x0009;
inline constexpr std::uint16_t kOctetString = 0x000A;
inline constexpr std::uint16_t kUnicodeString = 0x000B;  // UTF-16LE on the bus
inline constexpr std::uint16_t kTimeOfDay = 0x000C;
inline constexpr std::uint16_t kTimeDifference = 0x000D;
inline constexpr std::uint16_t kDomain = 0x000F;
inline constexpr std::uint16_t kInteger24 = 0x0010;
inline constexpr std::uint16_t kReal64 = 0x0011;
inline constexpr std::uint16_t kInteger40 = 0x0012;
inline constexpr std::uint16_t kInteger48 = 0x0013;
inline constexpr std::uint16_t kInteger56 = 0x0014;
inline constexpr std::uint16_t kInteger64 = 0x0015;
inline constexpr std::uint16_t kUnsigned24 = 0x0016;
inline constexpr std::uint16_t kUnsigned40 = 0x0018;
inline constexpr std::uint16_t kUnsigned48 = 0x0019;
inline constexpr std::uint16_t kUnsigned56 = 0x001A;
inline constexpr std::uint16_t kUnsigned64 = 0x001B;
}  // namespace data_type

// Size in bytes of a fixed-size type; 0 for strings and domains (and unknown types).
std::size_t FixedSize(std::uint16_t type);
bool IsKnownType(std::uint16_t type);
bool IsSignedInteger(std::uint16_t type);
bool IsUnsignedInteger(std::uint16_t type);  // BOOLEAN counts as unsigned
bool IsReal(std::uint16_t type);
bool IsInteger(std::uint16_t type);
inline bool IsNumeric(std::uint16_t type) {
    return IsInteger(type) || IsReal(type);
}
inline bool IsVariableSize(std::uint16_t type) {
    return FixedSize(type) == 0;
}
// VISIBLE_STRING, OCTET_STRING, UNICODE_STRING and DOMAIN: the types whose values are
// byte strings of any length, the empty one included.
bool IsStringType(std::uint16_t type);
// "UNSIGNED32" for 0x0007; "" for a type that is no basic type.
const char* DataTypeName(std::uint16_t type);

std::vector<std::uint8_t> EncodeUnsigned(std::uint64_t value, std::size_t size);
std::uint64_t DecodeUnsigned(std::span<const std::uint8_t> bytes);  // at most 8 bytes
std::int64_t DecodeSigned(std::span<const std::uint8_t> bytes);     // sign-extended
double DecodeReal(std::uint16_t type, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeReal(std::uint16_t type, double value);

// Whether an integer fits a type of `size` bytes.
bool FitsUnsigned(std::uint64_t value, std::size_t size);
bool FitsSigned(std::int64_t value, std::size_t size);

}  // namespace tavikcan::eds
