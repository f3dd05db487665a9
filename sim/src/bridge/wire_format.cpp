#include "bridge/wire_format.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tavikcan::sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fixed-width upper-case hex, by hand: every frame on the bus is formatted once per
// delivery, and snprintf was a good part of that cost. Returns the number of digits.
std::size_t FormatId(const CanFrame& frame, char (&text)[8]) {
    const bool extended = frame.extended;
    const std::uint32_t id = frame.id & (extended ? 0x1FFFFFFFu : 0x7FFu);
    const std::size_t digits = extended ? 8 : 3;
    for (std::size_t i = 0; i < digits; ++i) {
        text[digits - 1 - i] = kHexDigits[(id >> (4 * i)) & 0x0F];
    }
    return digits;
}

std::string FormatId(const CanFrame& frame) {
    char text[8];
    return std::string(text, FormatId(frame, text));
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base, Number max) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Gives the frame its id, accepting the id token as the stock daemon and its clients write
// it; the caller checks the rest.
bool ParseId(std::string_view token, CanFrame& frame) {
    if (token.size() > 8) {
        return false;
    }
    auto id = ParseHex(token, 0x1FFFFFFFu);
    if (!id) {
        return false;
    }
    frame.id = *id;
    // Eight digits mean a 29-bit id. Clients that do not pad (python-can) write a large
    // 29-bit id with fewer digits; it cannot be an 11-bit id, so it is taken as 29-bit.
    frame.extended = token.size() == 8 || *id > 0x7FFu;
    return true;
}

}  // namespace

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point time) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    if (micros < 0) {
        micros = 0;
    }
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text - 8, micros / 1000000);
    (void)error;  // 24 characters hold any int64
    *end++ = '.';
    long long fraction = micros % 1000000;
    for (int i = 5; i >= 0; --i) {
        end[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(text, static_cast<std::size_t>(end + 6 - text));
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
    std::string text;
    AppendTimestamp(text, time);
    return text;
}

void AppendFrameMessage(std::string& out, const CanFrame& frame, std::string_view timestamp) {
    // Sized once and written in place: one capacity check per frame, not one per piece.
    const std::uint8_t dlc = frame.dlc < 8 ? frame.dlc : std::uint8_t{8};
    const std::size_t id_size = frame.extended ? 8 : 3;
    const std::size_t size = 8 + id_size + 1 + timestamp.size() + 1 + 2 * std::size_t{dlc} + 2;
    const std::size_t start = out.size();
    out.resize(start + size);
    char* at = out.data() + start;
    std::memcpy(at, "< frame ", 8);
    at += 8;
    char id[8];
    FormatId(frame, id);
    std::memcpy(at, id, id_size);
    at += id_size;
    *at++ = ' ';
    if (!timestamp.empty()) {
        std::memcpy(at, timestamp.data(), timestamp.size());
        at += timestamp.size();
    }
    *at++ = ' ';
    for (std::uint8_t i = 0; i < dlc; ++i) {
        *at++ = kHexDigits[frame.data[i] >> 4];
        *at++ = kHexDigits[frame.data[i] & 0x0F];
    }
    *at++ = ' ';
    *at = '>';
}

std::string FrameMessage(const CanFrame& frame, std::string_view timestamp) {
    std::string message;
    AppendFrameMessage(message, frame, timestamp);
    return message;
}

std::string RtrMessage(const CanFrame& frame, std::string_view timestamp) {
    return "< rtr " + FormatId(frame) + " " + std::string(timestamp) + " " +
           std::to_string(frame.dlc) + " >";
}

std::string ErrorFrameMessage(std::uint32_t error_class, std::string_view timestamp) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(error_class));
    return "< error " + std::string(text) + " " + std::string(timestamp) + " >";
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max) {
    return ParseNumber<std::uint32_t>(text, 10, max);
}

std::optional<std::uint32_t> ParseHex(std::string_view text, std::uint32_t max) {
    return ParseNumber<std::uint32_t>(text, 16, max);
}

std::optional<CanFrame> ParseSendArguments(std::span<const std::string_view> arguments) {
    if (arguments.size() < 2) {
        return std::nullopt;
    }
    CanFrame frame;
    if (!ParseId(arguments[0], frame)) {
        return std::nullopt;
    }
    // DLC is decimal in the protocol; python-can writes it in hex, which is the same for
    // 0..8, the only values allowed.
    auto dlc = ParseDecimal(arguments[1], 8);
    if (!dlc || arguments.size() != 2 + *dlc) {
        return std::nullopt;
    }
    frame.dlc = static_cast<std::uint8_t>(*dlc);
    for (std::uint32_t i = 0; i < *dlc; ++i) {
        std::string_view byte_token = arguments[2 + i];
        if (byte_token.size() > 2) {
            return std::nullopt;
        }
        auto byte = ParseHex(byte_token, 0xFF);
        if (!byte) {
            return std::nullopt;
        }
        frame.data[i] = static_cast<std::uint8_t>(*byte);
    }
    return frame;
}

std::optional<CanFrame> ParseSendRtrArguments(std::span<const std::string_view> arguments) {
    if (arguments.size() != 2) {
        return std::nullopt;
    }
    CanFrame frame;
    if (!ParseId(arguments[0], frame)) {
        return std::nullopt;
    }
    auto dlc = ParseDecimal(arguments[1], 8);
    if (!dlc) {
        return std::nullopt;
    }
    frame.remote = true;
    frame.dlc = static_cast<std::uint8_t>(*dlc);
    return frame;
}

std::optional<MacAddress> ParseMac(std::string_view text) {
    // Exactly six two-digit groups separated by '-' (17 characters).
    if (text.size() != 17) {
        return std::nullopt;
    }
    MacAddress mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != '-') {
            return std::nullopt;
        }
        auto byte = ParseHex(text.substr(i * 3, 2), 0xFF);
        if (!byte) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(*byte);
    }
    return mac;
}

std::string FormatMac(const MacAddress& mac) {
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0) {
            text += '-';
        }
        text += kHexDigits[mac[i] >> 4];
        text += kHexDigits[mac[i] & 0x0F];
    }
    return text;
}

}  // namespace tavikcan::sim
