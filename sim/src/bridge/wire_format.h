#pragma once

// Text forms of the socketcand messages the bridge writes, and parsers for the arguments of
// the commands it reads.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

using MacAddress = std::array<std::uint8_t, 6>;

// Wall-clock seconds with six decimals, "1712345678.123456".
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

// Appends the same text as FormatTimestamp to `out`, without a string of its own.
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point time);

// "< frame 123 1.000000 1A2B >" (11-bit ids %03X, 29-bit %08X; data upper-case hex).
std::string FrameMessage(const CanFrame& frame, std::string_view timestamp);
// Appends FrameMessage's text to `out`: no allocation once `out` has the room (the
// bridge formats every frame on the bus with it).
void AppendFrameMessage(std::string& out, const CanFrame& frame, std::string_view timestamp);
// Our extension for remote frames: "< rtr 123 1.000000 8 >".
std::string RtrMessage(const CanFrame& frame, std::string_view timestamp);
// "< error 4 1.000000 >", the class in hex.
std::string ErrorFrameMessage(std::uint32_t error_class, std::string_view timestamp);

// Arguments of `< send ID DLC B0 .. >` (the tokens after "send"): ID hex, 8 digits or a
// value above 0x7FF meaning a 29-bit id; DLC 0..8 followed by exactly DLC bytes of one or
// two hex digits. nullopt if malformed.
std::optional<CanFrame> ParseSendArguments(std::span<const std::string_view> arguments);
// Arguments of `< sendrtr ID DLC >`.
std::optional<CanFrame> ParseSendRtrArguments(std::span<const std::string_view> arguments);

// Strict number parsers for command arguments (no sign, no prefix, no blanks).
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max);
std::optional<std::uint32_t> ParseHex(std::string_view text, std::uint32_t max);

// "00-1A-2B-3C-4D-5E" (either case on input; upper case on output).
std::optional<MacAddress> ParseMac(std::string_view text);
std::string FormatMac(const MacAddress& mac);

}  // namespace tavikcan::sim
