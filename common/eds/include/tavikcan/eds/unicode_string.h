#pragma once

// UNICODE_STRING values: UTF-16LE code units on the bus, UTF-8 for people and programs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::eds {

// UTF-8 text as UTF-16LE bytes (characters beyond U+FFFF as surrogate pairs); nullopt when
// `utf8` is not valid UTF-8.
std::optional<std::vector<std::uint8_t>> Utf8ToUtf16Le(std::string_view utf8);
// ISO 8859-1 text (every byte one character) as UTF-16LE bytes.
std::vector<std::uint8_t> Latin1ToUtf16Le(std::string_view latin1);
// UTF-16LE bytes as UTF-8. What is not valid UTF-16 (a lone surrogate, a trailing odd
// byte) becomes U+FFFD, the replacement character, so that nothing is dropped silently.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> utf16le);

}  // namespace tavikcan::eds
