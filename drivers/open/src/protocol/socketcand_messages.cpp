/*
 * Turns the text messages of a socketcand bridge into CAN frames, bus-load figures and bus-error
 * classes, and formats outgoing frames as send commands. Classify sorts a token list by its
 * keyword, and the Parse functions then check the message in full and give nothing for a malformed
 * one. ParseFrameBody takes the raw body instead and decodes a frame in one pass without building
 * tokens, by the same rules as ParseFrame, so a change to the accepted syntax has to be made in
 * both. No function keeps state between calls.
 */
#include "protocol/socketcand_messages.h"
#include "protocol/blanks.h"

#include <array>

namespace tavikcan::open_driver::protocol {

namespace {

// Maps each byte value to its hex digit value, or to -1 for a byte that is no hex digit. The
// element type has to be signed for that marker.
constexpr std::array<signed char, 256> MakeHexTable() {
    std::array<signed char, 256> table{};
    for (auto& value : table) {
        value = -1;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<signed char>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<signed char>(10 + i);
        table['A' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}

// Every data byte of every received frame goes through here.
constexpr std::array<signed char, 256> kHexValue = MakeHexTable();

// The cast keeps the index within 0 to 255: where char is signed, a byte such as 0xE9 would
// otherwise index before the table.
int HexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

// SECS.USECS: digits, a dot, digits.
bool IsTimestamp(std::string_view token) {
    std::size_t dot = token.find('.');
    // Refuses ".5", "12." and a token without a dot. A second dot fails the digit check in the
    // loop below.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= token.size() || token.size() > 32) {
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
bool ParseId(std::string_view token, CanFrame& frame) {
    auto id = ParseHex(token, 8);
    if (!id) {
        return false;
    }
    // The number of digits decides the format, not the value: "123" is the 11-bit id 0x123,
    // "00000123" the 29-bit id 0x123.
    frame.extended = token.size() == 8;
    // Eight digits can hold 32 bits and four to seven digits more than 11, so the range needs its
    // own check: "0123" passes as an 11-bit id, "0800" does not.
    if ((frame.extended && *id > 0x1FFFFFFFu) || (!frame.extended && *id > 0x7FFu)) {
        return false;
    }
    frame.id = *id;
    return true;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// `digits` upper-case hex digits of `value`; no snprintf on the path of every frame sent.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
    // Highest digit first, with leading zeros: 0x1A with three digits uses the shifts 8, 4 and 0
    // and gives "01A".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHexDigits[(value >> shift) & 0xFu];
    }
}

// The width tells the bridge the frame format, in the same way as ParseId reads it back, so the
// leading zeros of a 29-bit id must stay.
void AppendId(std::string& out, const CanFrame& frame) {
    AppendHex(out, frame.id, frame.extended ? 8 : 3);
}

}  // namespace

// maxDigits must not exceed 8, or the first digits would be shifted out of the 32-bit result. A
// "0x" prefix is refused, as x is no hex digit.
std::optional<std::uint32_t> ParseHex(std::string_view token, std::size_t maxDigits) {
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

std::optional<std::int64_t> ParseSignedDecimal(std::string_view token) {
    std::size_t pos = 0;
    bool negative = false;
    if (!token.empty() && token[0] == '-') {
        negative = true;
        pos = 1;
    }
    // Refuses an empty token and a lone "-". Ten digits cannot overflow the 64-bit value but can
    // exceed 32 bits, so callers check the range themselves.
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

std::optional<std::uint32_t> ParseUnsignedDecimal(std::string_view token, std::uint32_t max) {
    // 10 digits hold every 32-bit value; more (leading zeros or not) are refused rather
    // than read on into an overflow.
    if (token.empty() || token.size() > 10) {
        return std::nullopt;
    }
    // Ten digits reach 9,999,999,999, so the sum is kept in 64 bits and compared with max before
    // it is narrowed.
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t TimestampMicros(std::string_view token) {
    if (!IsTimestamp(token)) {
        return CanFrame::kNoTime;
    }
    const std::size_t dot = token.find('.');
    // Up to twelve digits of seconds, times a million, stay below about 10^18 and fit in 64 bits.
    // A longer token still counts as a well-formed time stamp, so its frame is accepted without a
    // time.
    if (dot > 12) {
        return CanFrame::kNoTime;
    }
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        seconds = seconds * 10 + (token[i] - '0');
    }
    std::int64_t micros = 0;
    // Reads exactly six decimals: missing ones count as zero and further ones are cut off, so
    // "12.5" gives 12,500,000 and "12.0000019" gives 12,000,001.
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = dot + 1 + i;
        micros = micros * 10 + (at < token.size() ? token[at] - '0' : 0);
    }
    return seconds * 1'000'000 + micros;
}

std::optional<BusLoad> ParseBusLoadReply(const Tokens& tokens) {
    if (tokens.size() != 4 || tokens[0] != "busload") {
        return std::nullopt;
    }
    const auto bitRate = ParseUnsignedDecimal(tokens[1], 0xFFFFFFFFu);
    const auto lastSecond = ParseUnsignedDecimal(tokens[2], kMaxPpm);
    const auto sinceStart = ParseUnsignedDecimal(tokens[3], kMaxPpm);
    // A bit rate of 0 is accepted only together with two zero loads.
    if (!bitRate || !lastSecond || !sinceStart ||
        (*bitRate == 0 && (*lastSecond != 0 || *sinceStart != 0))) {
        return std::nullopt;
    }
    return BusLoad{*bitRate, *lastSecond, *sinceStart};
}

// Frames and remote frames are told by the keyword alone, so the parser can still refuse a message
// classified as one. An empty list counts as a reply.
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

namespace {

// Serves both token lists, which need only size() and operator[]. The size test comes first so
// that the indexes below are valid; it also refuses a TokenViews that overflowed, whose count is 9
// while it holds 8 items.
template <typename TokenList>
std::optional<CanFrame> ParseFrameFrom(const TokenList& tokens) {
    if (tokens.size() < 3 || tokens.size() > 4 || tokens[0] != "frame" || !IsTimestamp(tokens[2])) {
        return std::nullopt;
    }
    CanFrame frame;
    if (!ParseId(tokens[1], frame)) {
        return std::nullopt;
    }
    frame.timeMicros = TimestampMicros(tokens[2]);
    if (tokens.size() == 4) {
        const std::string_view data = tokens[3];
        // Two digits per byte and at most 8 bytes. "1A2B" gives the bytes 0x1A and 0x2B and a dlc
        // of 2.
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

}  // namespace

std::optional<CanFrame> ParseFrame(const Tokens& tokens) {
    return ParseFrameFrom(tokens);
}

std::optional<CanFrame> ParseFrameViews(const TokenViews& tokens) {
    return ParseFrameFrom(tokens);
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* SkipBlanks(const char* pos, const char* end) {
    while (pos < end && IsBlank(*pos)) {
        ++pos;
    }
    return pos;
}

// The end of the SECS.USECS token at `pos` (what IsTimestamp accepts), or null.
const char* ScanTimestamp(const char* pos, const char* end) {
    const char* const start = pos;
    while (pos < end && IsDigit(*pos)) {
        ++pos;
    }
    if (pos == start || pos == end || *pos != '.') {
        return nullptr;
    }
    const char* const fraction = ++pos;
    while (pos < end && IsDigit(*pos)) {
        ++pos;
    }
    // The token must end at a blank or at the end of the body, so "1.5x" is refused. The limit of
    // 32 characters matches IsTimestamp.
    if (pos == fraction || (pos < end && !IsBlank(*pos)) || pos - start > 32) {
        return nullptr;
    }
    return pos;
}

}  // namespace

// Returns kNotFrame when the first word is not "frame", and kMalformed when it is but the rest
// breaks the syntax. The caller's frame is written only on kFrame.
FrameBody ParseFrameBody(std::string_view body, CanFrame& frame) {
    const char* const end = body.data() + body.size();
    const char* pos = SkipBlanks(body.data(), end);
    constexpr std::string_view kKeyword = "frame";
    if (static_cast<std::size_t>(end - pos) < kKeyword.size() ||
        std::string_view(pos, kKeyword.size()) != kKeyword ||
        (pos + kKeyword.size() < end && !IsBlank(pos[kKeyword.size()]))) {
        return FrameBody::kNotFrame;
    }
    pos = SkipBlanks(pos + kKeyword.size(), end);
    // The identifier, decoded as it is scanned.
    const char* const idStart = pos;
    std::uint32_t id = 0;
    for (; pos < end && !IsBlank(*pos); ++pos) {
        const int digit = HexValue(*pos);
        // A ninth digit is refused before it is shifted in, so id cannot lose its upper bits.
        if (digit < 0 || pos - idStart >= 8) {
            return FrameBody::kMalformed;
        }
        id = (id << 4) | static_cast<std::uint32_t>(digit);
    }
    const std::size_t idDigits = static_cast<std::size_t>(pos - idStart);
    const bool extended = idDigits == 8;
    if (idDigits == 0 || (extended && id > 0x1FFFFFFFu) || (!extended && id > 0x7FFu)) {
        return FrameBody::kMalformed;
    }
    const char* const stampStart = SkipBlanks(pos, end);
    pos = ScanTimestamp(stampStart, end);
    if (pos == nullptr) {
        return FrameBody::kMalformed;
    }
    CanFrame parsed;
    parsed.id = id;
    parsed.extended = extended;
    parsed.timeMicros =
        TimestampMicros(std::string_view(stampStart, static_cast<std::size_t>(pos - stampStart)));
    pos = SkipBlanks(pos, end);
    if (pos < end) {
        std::size_t digits = 0;
        // Takes two characters per step. An odd digit at the end of the body fails the pos + 1
        // test, and one before a blank fails as its low half is no hex digit; so pos never steps
        // past end.
        for (; pos < end && !IsBlank(*pos); pos += 2, digits += 2) {
            if (digits >= 16 || pos + 1 >= end) {
                return FrameBody::kMalformed;
            }
            const int high = HexValue(pos[0]);
            const int low = HexValue(pos[1]);
            if (high < 0 || low < 0) {
                return FrameBody::kMalformed;
            }
            parsed.data[digits / 2] = static_cast<std::uint8_t>(high << 4 | low);
        }
        parsed.dlc = static_cast<std::uint8_t>(digits / 2);
        // Nothing may follow the data.
        if (SkipBlanks(pos, end) != end) {
            return FrameBody::kMalformed;
        }
    }
    frame = parsed;
    return FrameBody::kFrame;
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
    frame.timeMicros = TimestampMicros(tokens[2]);
    return frame;
}

std::int64_t BusErrorMicros(const Tokens& tokens) {
    // Classify has checked the token count, the hex class and the time stamp, so the tokens can be
    // used below without further tests.
    if (Classify(tokens) != MessageKind::kBusError) {
        return CanFrame::kNoTime;
    }
    return TimestampMicros(tokens[2]);
}

std::optional<std::uint32_t> ParseBusErrorClass(const Tokens& tokens) {
    if (Classify(tokens) != MessageKind::kBusError) {
        return std::nullopt;
    }
    return ParseHex(tokens[1], 8);
}

std::string FormatSend(const CanFrame& frame) {
    std::string out;
    // An 11-bit frame with 8 data bytes takes 38 characters and so needs no second allocation.
    out.reserve(40);
    AppendSend(out, frame);
    return out;
}

// Appends without clearing, so several commands can be gathered in one string. Id 0x181 with the
// data bytes 0x01 and 0xFF gives "< send 181 2 01 FF >".
void AppendSend(std::string& out, const CanFrame& frame) {
    out += "< send ";
    AppendId(out, frame);
    // The limit keeps the length a single decimal digit and the loop within eight data bytes.
    const unsigned dlc = frame.dlc > 8 ? 8u : frame.dlc;
    out += ' ';
    out += static_cast<char>('0' + dlc);
    for (unsigned i = 0; i < dlc; ++i) {
        out += ' ';
        AppendHex(out, frame.data[i], 2);
    }
    out += " >";
}

// A remote frame carries a length but no data: id 0x701 with dlc 1 gives "< sendrtr 701 1 >".
std::string FormatSendRemote(const CanFrame& frame) {
    std::string out = "< sendrtr ";
    AppendId(out, frame);
    out += ' ';
    out += static_cast<char>('0' + (frame.dlc > 8 ? 8u : frame.dlc));
    out += " >";
    return out;
}

}  // namespace tavikcan::open_driver::protocol
