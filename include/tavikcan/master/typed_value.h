/// \file
/// Typed values of object-dictionary entries: the bytes of a value given as text (what a
/// user types for a write, what a DCF holds), and what the bytes a read returns say, by
/// the CANopen data type or a type named by the caller. Plain functions: no state, safe
/// from any thread. Refusals are MasterError (kBadValue) naming the text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Str is VISIBLE_STRING (bytes as they are), Unicode is UNICODE_STRING (UTF-16LE on the
/// bus, UTF-8 for the user).
enum class ValueType {
    Auto,
    Bool,
    U8,
    U16,
    U32,
    U64,
    I8,
    I16,
    I32,
    I64,
    F32,
    F64,
    Str,
    Unicode,
    Hex
};

/// "u8", "i32", "f32", "str", "unicode", "hex", ...; MasterError (kBadValue) for an unknown
/// name.
ValueType ParseValueType(const std::string& name);
/// The name ParseValueType takes for `type` ("u8", "str", ...; "auto" for Auto).
const char* ValueTypeName(ValueType type);
/// "u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool str unicode hex"
const char* ValueTypeList();
/// The bytes a value of `type` takes: 1 for u8 and bool, 8 for f64, ...; 0 for the types
/// of any length (str, unicode, hex) and for Auto.
std::size_t ValueTypeSize(ValueType type);
/// The type of a CANopen data type code (0x0007 UNSIGNED32 -> U32); Auto if unknown.
ValueType ValueTypeFromDataType(std::uint16_t dataType);

/// The little-endian bytes of `text` as `type` (Auto is not allowed). Numbers are decimal
/// or 0x-prefixed hexadecimal; hex is a byte list ("01 ab", "01ab" or "01-ab"); unicode
/// takes UTF-8 text (MasterError kBadValue if it is not valid UTF-8). A value the type
/// cannot hold is refused (MasterError kBadValue), a float that overflows included; "inf"
/// and "nan" are taken as written.
std::vector<std::uint8_t> EncodeValue(ValueType type, const std::string& text);

/// A decoded value as data: a number, a truth value or a text.
using ValueData = std::variant<std::int64_t, std::uint64_t, double, std::string, bool>;

/// A value as DecodeValue renders it: for people and as data.
struct DecodedValue {
    ValueType type;    ///< the type shown: the one asked for, guessed, or Hex for a misfit
    std::string text;  ///< for people: non-printable bytes as `\xNN`
    /// The same as data: a str value's bytes up to its trailing NULs as they are (not
    /// necessarily UTF-8), a unicode value as UTF-8, a hex value as "01 AB", a float as
    /// its number (inf and NaN included).
    ValueData value;
};
/// Renders `bytes` as `type`; Auto guesses from the size and the content. A size that
/// does not fit the type shows the bytes in hexadecimal instead. Unicode shows UTF-8, with
/// U+FFFD for what is no UTF-16 (a lone surrogate, an odd byte).
DecodedValue DecodeValue(ValueType type, std::span<const std::uint8_t> bytes);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
