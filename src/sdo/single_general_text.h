// General-format text of a single-precision number, as the SDO success line shows a
// 4-byte value read as float32.
#pragma once

#include <string>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

/// At most 7 significant digits, rounded half away from zero, trailing zeros dropped;
/// exponent form ("1.234568E+07", "1E-05") when the decimal exponent is -5 or less,
/// or 7 or more. `decimalPoint` separates the fraction. Both zeros give "0"; the
/// non-finite values give "NaN", "Infinity" and "-Infinity".
std::string FormatSingleGeneral(float value, char decimalPoint);

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
