// General-format text of a single-precision number.
#include "sdo/single_general_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace Tavik::Metrology::Can::TavikCan::Interop::detail {

namespace {

constexpr int kSignificantDigits = 7;

// A float widens to double exactly, and no float has more than 112 significant
// decimal digits, so 1 + 112 digits are its exact decimal expansion. Rounding from
// the exact digits (rather than from a shorter, already rounded text) keeps a value
// just below a half from being rounded twice.
constexpr int kExactFractionDigits = 112;

struct Decimal {
    std::string digits;  // significant digits, no leading or trailing zeros
    int exponent = 0;    // decimal exponent of the first digit
};

// The value's significant digits rounded to 7, half away from zero.
Decimal RoundedDigits(double magnitude) {
    char text[kExactFractionDigits + 16];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof(text), magnitude, std::chars_format::scientific, kExactFractionDigits);
    Decimal result;
    if (written.ec != std::errc{}) {
        // Cannot happen with this buffer; show a plain zero rather than read garbage.
        result.digits = "0";
        return result;
    }
    const std::string_view exact(text, static_cast<std::size_t>(written.ptr - text));
    // exact reads "d.ddd...de[+-]XX".
    const std::size_t e = exact.find('e');
    result.exponent = std::atoi(std::string(exact.substr(e + 1)).c_str());
    std::string all;
    all.push_back(exact[0]);
    all.append(exact.substr(2, e - 2));

    result.digits = all.substr(0, kSignificantDigits);
    if (all[kSignificantDigits] >= '5') {
        int i = kSignificantDigits - 1;
        while (i >= 0 && result.digits[static_cast<std::size_t>(i)] == '9') {
            result.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++result.digits[static_cast<std::size_t>(i)];
        } else {
            // 9999999|5 became 10000000: one digit more to the left.
            result.digits.insert(result.digits.begin(), '1');
            result.digits.pop_back();
            ++result.exponent;
        }
    }
    while (result.digits.size() > 1 && result.digits.back() == '0') {
        result.digits.pop_back();
    }
    return result;
}

void AppendExponent(std::string& out, int exponent) {
    out.push_back('E');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) {
        out.push_back('0');
    }
    out.append(std::to_string(magnitude));
}

}  // namespace

std::string FormatSingleGeneral(float value, char decimalPoint) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    if (value == 0.0f) {
        return "0";
    }
    const Decimal decimal = RoundedDigits(std::fabs(static_cast<double>(value)));
    const std::string& digits = decimal.digits;
    std::string out;
    if (value < 0) {
        out.push_back('-');
    }
    if (decimal.exponent <= -5 || decimal.exponent >= kSignificantDigits) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back(decimalPoint);
            out.append(digits, 1);
        }
        AppendExponent(out, decimal.exponent);
    } else if (decimal.exponent < 0) {
        out.push_back('0');
        out.push_back(decimalPoint);
        out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
        out.append(digits);
    } else {
        const auto integerDigits = static_cast<std::size_t>(decimal.exponent) + 1;
        if (digits.size() <= integerDigits) {
            out.append(digits);
            out.append(integerDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, integerDigits);
            out.push_back(decimalPoint);
            out.append(digits, integerDigits);
        }
    }
    return out;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::detail
