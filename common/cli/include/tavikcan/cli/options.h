// Helpers for defining options with CLI11 the same way in every program: numbers and
// times as users type them (numbers.h: decimal or 0x, identifiers hexadecimal), with the project's
// messages, the last of a repeated option winning, and repeatable options taking one value per
// occurrence.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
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

// An integer in [min, max], hexadecimal with or without 0x (an identifier).
CLI::Validator HexIntegerIn(std::int64_t min, std::int64_t max);

// A time in `unit` within [min, max] (ParseTime).
CLI::Validator TimeIn(TimeUnit unit, std::chrono::milliseconds min, std::chrono::milliseconds max);

namespace detail {

// What a target holds: T itself, or the value of a std::optional<T>.
template <class T>
struct Held {
    using type = T;
};
template <class T>
struct Held<std::optional<T>> {
    using type = T;
};

template <class T, class V>
void Store(T& target, V value) {
    target = static_cast<typename Held<T>::type>(value);
}

template <class T>
CLI::Option* AddParsedInteger(CLI::App& app, const std::string& name, T& target, std::int64_t min,
                              std::int64_t max, bool hex, const std::string& valueName,
                              const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, min, max, hex](const std::string& text) {
                Store(target, ParseInteger(text, min, max, "value", hex));
            },
            help)
        ->type_name(valueName)
        ->check(hex ? HexIntegerIn(min, max) : IntegerIn(min, max))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace detail

// `--name VALUE` with a decimal (or 0x-prefixed) integer in [min, max] stored in `target`
// (an integer type, or a std::optional of one): counts, sizes, ports, values. The last
// occurrence wins.
template <class T>
CLI::Option* AddInteger(CLI::App& app, const std::string& name, T& target, std::int64_t min,
                        std::int64_t max, const std::string& valueName, const std::string& help) {
    return detail::AddParsedInteger(app, name, target, min, max, false, valueName, help);
}

// `--name ID` with a hexadecimal integer (with or without 0x) in [min, max]: what names
// something on the bus, a CAN identifier or a COB-ID. The last occurrence wins.
template <class T>
CLI::Option* AddHexInteger(CLI::App& app, const std::string& name, T& target, std::int64_t min,
                           std::int64_t max, const std::string& valueName,
                           const std::string& help) {
    return detail::AddParsedInteger(app, name, target, min, max, true, valueName, help);
}

// `--name TIME` with a time in `unit` within [min, max] (ParseTime) stored in `target`:
// std::chrono::milliseconds, or an integer type holding milliseconds, or a std::optional
// of either. The last occurrence wins.
template <class T>
CLI::Option* AddTime(CLI::App& app, const std::string& name, T& target, TimeUnit unit,
                     std::chrono::milliseconds min, std::chrono::milliseconds max,
                     const std::string& valueName, const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, unit, min, max](const std::string& text) {
                const std::chrono::milliseconds time = ParseTime(text, unit, min, max, "value");
                using Stored = typename detail::Held<T>::type;
                if constexpr (std::is_integral_v<Stored>) {
                    detail::Store(target, time.count());
                } else {
                    detail::Store(target, std::chrono::duration_cast<Stored>(time));
                    static_assert(!std::is_same_v<Stored, std::chrono::seconds>,
                                  "seconds would drop the fraction; hold milliseconds");
                }
            },
            help)
        ->type_name(valueName)
        ->check(TimeIn(unit, min, max))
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
