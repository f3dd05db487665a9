#include "protocol/socketcand_messages.h"

#include <cstdio>

namespace tavikcan::open_driver::protocol {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// SECS.USECS: digits, a dot, digits.
bool IsTimestamp(const std::string& token) {
    std::size_t dot = token.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= token.size() || token.size() > 32) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i != dot && (token[i] < '0' || token[i] > '9')) {
            return false;
        }
    }
    return true;
}

// An identifier token: 8 hex digits is a 29-bit id, anything shorter an 11-bit one.
bool ParseId(const std::string& token, CanFrame& frame) {
    auto id = ParseHex(token, 8);
    if (!id) {
        return false;
    }
    frame.extended = token.size() == 8;
    if ((frame.extended && *id > 0x1FFFFFFFu) || (!frame.extended && *id > 0x7FFu)) {
        return false;
    }
    frame.id = *id;
    return true;
}

void AppendId(std::string& out, const CanFrame& frame) {
    char text[16];
    std::snprintf(text, sizeof(text), frame.extended ? "%08X" : "%03X",
                  static_cast<unsigned>(frame.id));
    out += text;
}

}  // namespace

std::optional<std::uint32_t> ParseHex(const std::string& token, std::size_t maxDigits) {
    if (token.empty() || token.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : token) {
        int digit = HexValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::int64_t> ParseSignedDecimal(const std::string& token) {
    std::size_t pos = 0;
    bool negative = false;
    if (!token.empty() && token[0] == '-') {
        negative = true;
        pos = 1;
    }
    if (pos >= token.size() || token.size() - pos > 10) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; pos < token.size(); ++pos) {
        if (token[pos] < '0' || token[pos] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (token[pos] - '0');
    }
    return negative ? -value : value;
}

MessageKind Classify(const Tokens& tokens) {
    if (tokens.empty()) {
        return MessageKind::kReply;
    }
    if (tokens[0] == "frame") {
        return MessageKind::kFrame;
    }
    if (tokens[0] == "rtr") {
        return MessageKind::kRemote;
    }
    // A bus error carries a hex class and a time stamp; `< error unknown command >`
    // and the other error replies do not.
    if (tokens[0] == "error" && tokens.size() == 3 && ParseHex(tokens[1], 8) &&
        IsTimestamp(tokens[2])) {
        return MessageKind::kBusError;
    }
    return MessageKind::kReply;
}

std::optional<CanFrame> ParseFrame(const Tokens& tokens) {
    if (tokens.size() < 3 || tokens.size() > 4 || tokens[0] != "frame" || !IsTimestamp(tokens[2])) {
        return std::nullopt;
    }
    CanFrame frame;
    if (!ParseId(tokens[1], frame)) {
        return std::nullopt;
    }
    if (tokens.size() == 4) {
        const std::string& data = tokens[3];
        if (data.size() % 2 != 0 || data.size() > 16) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < data.size(); i += 2) {
            int high = HexValue(data[i]);
            int low = HexValue(data[i + 1]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            frame.data[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
        }
        frame.dlc = static_cast<std::uint8_t>(data.size() / 2);
    }
    return frame;
}

std::optional<CanFrame> ParseRemote(const Tokens& tokens) {
    if (tokens.size() != 4 || tokens[0] != "rtr" || !IsTimestamp(tokens[2])) {
        return std::nullopt;
    }
    CanFrame frame;
    frame.remote = true;
    auto dlc = ParseSignedDecimal(tokens[3]);
    if (!ParseId(tokens[1], frame) || !dlc || *dlc < 0 || *dlc > 8) {
        return std::nullopt;
    }
    frame.dlc = static_cast<std::uint8_t>(*dlc);
    return frame;
}

std::optional<std::uint32_t> ParseBusErrorClass(const Tokens& tokens) {
    if (Classify(tokens) != MessageKind::kBusError) {
        return std::nullopt;
    }
    return ParseHex(tokens[1], 8);
}

std::string FormatSend(const CanFrame& frame) {
    std::string out = "< send ";
    AppendId(out, frame);
    const unsigned dlc = frame.dlc > 8 ? 8u : frame.dlc;
    out += ' ';
    out += static_cast<char>('0' + dlc);
    for (unsigned i = 0; i < dlc; ++i) {
        char text[4];
        std::snprintf(text, sizeof(text), " %02X", frame.data[i]);
        out += text;
    }
    out += " >";
    return out;
}

std::string FormatSendRemote(const CanFrame& frame) {
    std::string out = "< sendrtr ";
    AppendId(out, frame);
    out += ' ';
    out += static_cast<char>('0' + (frame.dlc > 8 ? 8u : frame.dlc));
    out += " >";
    return out;
}

}  // namespace tavikcan::open_driver::protocol
