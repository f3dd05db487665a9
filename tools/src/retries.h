// `--retries N` of the commands that make SDO transfers: N more attempts after a failed
// one, as python-canopen and most users read "retries" (the library's SdoRetryCount
// counts attempts in all).
#pragma once

#include <cstdint>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tavikcan::tool {

// Largest --retries.
inline constexpr std::int32_t kMostRetries = 99;

// Adds --retries N (0..kMostRetries, default 0) to `app`, stored in `retries`; `help`
// says what a retry means for the command.
CLI::Option* AddRetriesOption(CLI::App& app, std::int32_t& retries, const char* help);

// The library's SdoRetryCount for `retries` more attempts after the first.
constexpr std::int32_t AttemptsFor(std::int32_t retries) {
    return retries + 1;
}

}  // namespace tavikcan::tool
