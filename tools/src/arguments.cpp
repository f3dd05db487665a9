#include "arguments.h"

#include <cctype>
#include <limits>

namespace tavikcan::tool {

std::optional<std::string> ParsedArguments::Value(const std::string& name) const {
    auto it = options_.find(name);
    if (it == options_.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.back();
}

std::vector<std::string> ParsedArguments::Values(const std::string& name) const {
    auto it = options_.find(name);
    return it == options_.end() ? std::vector<std::string>{} : it->second;
}

namespace {
const OptionSpec* FindSpec(std::span<const OptionSpec> optionSpecs, const std::string& name) {
    for (const auto& optionSpec : optionSpecs) {
        if (name == optionSpec.name) {
            return &optionSpec;
        }
    }
    return nullptr;
}
}  // namespace

ParsedArguments ParseArguments(std::span<const std::string> args,
                               std::span<const OptionSpec> optionSpecs) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
            // A lone "-5" is a negative number, not an option.
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg == "-h" ? "help" : arg.substr(2);
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionSpec* optionSpec = FindSpec(optionSpecs, name);
        if (optionSpec == nullptr) {
            throw UsageError("unknown option --" + name);
        }
        if (optionSpec->valueName == nullptr) {
            if (inlineValue) {
                throw UsageError("option --" + name + " takes no value");
            }
            parsed.Add(name, "");
        } else if (inlineValue) {
            parsed.Add(name, *inlineValue);
        } else if (i + 1 < args.size()) {
            parsed.Add(name, args[++i]);
        } else {
            throw UsageError("option --" + name + " needs a value (" + optionSpec->valueName + ")");
        }
    }
    return parsed;
}

std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex) {
    std::string digits = text;
    int base = hex ? 16 : 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty()) {
        throw UsageError("bad " + what + " '" + text + "'");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            throw UsageError("bad " + what + " '" + text + "'" +
                             (base == 16 ? " (hexadecimal expected)" : " (a number expected)"));
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) /
                        static_cast<unsigned>(base)) {
            throw UsageError(what + " '" + text + "' is out of range");
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (value > max) {
        throw UsageError(what + " '" + text + "' is out of range (at most " +
                         (base == 16 ? "0x" : "") +
                         [&] {
                             if (base != 16)
                                 return std::to_string(max);
                             static const char* d = "0123456789ABCDEF";
                             std::string s;
                             for (std::uint64_t m = max; m != 0; m /= 16)
                                 s.insert(s.begin(), d[m % 16]);
                             return s.empty() ? std::string("0") : s;
                         }() +
                         ")");
    }
    return value;
}

std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex) {
    bool negative = !text.empty() && text[0] == '-';
    std::string magnitude = negative ? text.substr(1) : text;
    std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                   : static_cast<std::uint64_t>(max < 0 ? 0 : max);
    if (negative && min >= 0) {
        throw UsageError(what + " '" + text + "' is out of range (at least " + std::to_string(min) +
                         ")");
    }
    std::uint64_t value = ParseUnsigned(magnitude, limit, what, hex);
    std::int64_t result =
        negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    if (result < min || result > max) {
        throw UsageError(what + " '" + text + "' is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    }
    return result;
}

}  // namespace tavikcan::tool
