// The logging facade's numbered-placeholder formatter ({n}, {n:X}, {n:x2}, {n:D3}, "{{"),
// fed arbitrary format texts with arguments of every kind.
//
// Checked: it never throws, with or without arguments; a text without braces comes back
// unchanged; nothing grows beyond what the placeholders can account for (the widest
// padding plus the longest argument per brace).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "tavikcan/driver/logging.h"

namespace {

using namespace Tavik::Metrology::Common::Logging;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const std::string kBraces = "text {0} with {{braces}}";

const FormatArg kArgs[] = {
    FormatArg(std::int8_t{-5}),
    FormatArg(std::int16_t{-300}),
    FormatArg(std::numeric_limits<std::int32_t>::min()),
    FormatArg(std::numeric_limits<std::int64_t>::min()),
    FormatArg(std::uint8_t{200}),
    FormatArg(std::uint16_t{0xBEEF}),
    FormatArg(std::numeric_limits<std::uint32_t>::max()),
    FormatArg(std::numeric_limits<std::uint64_t>::max()),
    FormatArg(true),
    FormatArg(std::numeric_limits<double>::quiet_NaN()),
    FormatArg(-1e300),
    FormatArg(kBraces),
    FormatArg(static_cast<const char*>(nullptr)),
    FormatArg(std::string_view()),
};

// The widest a placeholder can become: 999 digits of padding, a sign and 20 digits, or
// the longest text argument, or the placeholder itself.
constexpr std::size_t kWidestPlaceholder = 1024;

std::string Format(std::string_view format, std::span<const FormatArg> args) {
    try {
        return FormatMessage(format, args);
    } catch (...) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view format(reinterpret_cast<const char*>(data), size);
    const std::string with_args = Format(format, kArgs);
    const std::string without = Format(format, {});
    const std::size_t opening =
        static_cast<std::size_t>(std::count(format.begin(), format.end(), '{'));
    Check(with_args.size() <= format.size() + opening * kWidestPlaceholder);
    Check(without.size() <= format.size());
    if (format.find_first_of("{}") == std::string_view::npos) {
        Check(with_args == format && without == format);
    }
    return 0;
}
