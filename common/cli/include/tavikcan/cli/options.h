// Helpers for defining options with CLI11 the same way in every program: numbers as
// users type them (decimal or 0x), with the project's messages, the last of a repeated
// option winning, and repeatable options taking one value per occurrence.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"

namespace tavikcan::cli {

// A validator that runs `check` on the text and reports its UsageError's message, so
// that CLI11 says "--port: value '70000' is out of range (at most 65535)".
CLI::Validator Checked(std::function<void(const std::string&)> check, std::string description = "");

// An integer in [min, max], decimal or 0x-prefixed.
CLI::Validator IntegerIn(std::int64_t min, std::int64_t max);

// `--name VALUE` with an integer in [min, max] stored in `target` (an integer type, or a
// std::optional of one). The last occurrence wins.
template <class T>
CLI::Option* AddInteger(CLI::App& app, const std::string& name, T& target, std::int64_t min,
                        std::int64_t max, const std::string& valueName, const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, min, max](const std::string& text) {
                const std::int64_t value = ParseInteger(text, min, max, "value");
                if constexpr (std::is_integral_v<T>) {
                    target = static_cast<T>(value);
                } else {
                    target = static_cast<typename T::value_type>(value);
                }
            },
            help)
        ->type_name(valueName)
        ->check(IntegerIn(min, max))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// `--name VALUE` with text stored in `target` (std::string or std::optional of it),
// checked by `check` (which raises UsageError). The last occurrence wins.
template <class T>
CLI::Option* AddText(CLI::App& app, const std::string& name, T& target,
                     const std::string& valueName, const std::string& help,
                     std::function<void(const std::string&)> check = {}) {
    CLI::Option* option = app.add_option_function<std::string>(
                                 name, [&target](const std::string& text) { target = text; }, help)
                              ->type_name(valueName)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (check) {
        option->check(Checked(std::move(check)));
    }
    return option;
}

// `--name VALUE` that may be given again and again, one value each time; `target` gets
// them all in order.
CLI::Option* AddRepeatable(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                           const std::string& valueName, const std::string& help);

// A flag; it takes no value ("--log=1" is refused).
CLI::Option* AddFlag(CLI::App& app, const std::string& name, bool& target, const std::string& help);

}  // namespace tavikcan::cli
