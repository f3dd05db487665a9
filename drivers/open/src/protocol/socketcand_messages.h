// The socketcand messages the driver sends and understands (raw mode plus the
// extensions in docs/bridge-protocol.md), as token lists of MessageReader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can_frame.h"
#include "protocol/message_reader.h"

namespace tavikcan::open_driver::protocol {

using Tokens = std::vector<std::string>;

// What a received message is, from the driver's point of view.
enum class MessageKind {
    kFrame,     // `< frame ID SECS.USECS DATA >`
    kRemote,    // `< rtr ID SECS.USECS DLC >` (extension)
    kBusError,  // `< error CLASS SECS.USECS >`
    kReply,     // anything else: the answer to the outstanding command
};

MessageKind Classify(const Tokens& tokens);

// Decoders; nullopt for a message that does not have the expected form.
std::optional<CanFrame> ParseFrame(const Tokens& tokens);
// The same on the views of TokenizeViews.
std::optional<CanFrame> ParseFrameViews(const TokenViews& tokens);

// The reader's path for nearly all the traffic: a message body read in one pass, in
// place, without splitting it into tokens first. kNotFrame when the first token is not
// `frame` (the body is then some other message), kMalformed when it is but the rest
// does not have the form ParseFrame accepts, kFrame with `frame` set otherwise. Agrees
// with ParseFrame(Tokenize(body)) on every body.
enum class FrameBody { kNotFrame, kMalformed, kFrame };
FrameBody ParseFrameBody(std::string_view body, CanFrame& frame);
std::optional<CanFrame> ParseRemote(const Tokens& tokens);
std::optional<std::uint32_t> ParseBusErrorClass(const Tokens& tokens);

// A SECS.USECS time stamp in microseconds: the fraction's first six digits, shorter
// fractions padded ("2.5" is 2.500000). CanFrame::kNoTime for a token that is not one,
// or whose seconds do not fit (more than 12 digits). The decoders above set a frame's
// timeMicros with it.
std::int64_t TimestampMicros(std::string_view token);
// A bus error's time stamp (the message as ParseBusErrorClass takes it), or kNoTime.
std::int64_t BusErrorMicros(const Tokens& tokens);

// `< send ID DLC B0 .. >` and `< sendrtr ID DLC >`; ids of 3 or 8 hex digits.
std::string FormatSend(const CanFrame& frame);
// Appends `< send ... >` of `frame` to `out`: several frames go out in one write.
void AppendSend(std::string& out, const CanFrame& frame);
std::string FormatSendRemote(const CanFrame& frame);

// Number tokens of replies.
std::optional<std::uint32_t> ParseHex(std::string_view token, std::size_t maxDigits);
std::optional<std::int64_t> ParseSignedDecimal(std::string_view token);
// A plain decimal without sign, at most `max`: digits only (leading zeros allowed).
std::optional<std::uint32_t> ParseUnsignedDecimal(std::string_view token, std::uint32_t max);

// The reply to `< getbusload >` (extension): `< busload BITRATE LAST_SECOND_PPM
// SINCE_START_PPM >`, decimal, the shares in parts per million of bus time.
struct BusLoad {
    std::uint32_t bitRate = 0;  // bit/s; 0: the bus keeps no time and has no load
    std::uint32_t lastSecondPpm = 0;
    std::uint32_t sinceStartPpm = 0;
};
inline constexpr std::uint32_t kMaxPpm = 1'000'000;
// The whole reply or nothing: exactly the keyword and three numbers, each a plain
// unsigned decimal in range (bit rate up to 2^32 - 1, shares up to kMaxPpm), and no load
// on an untimed bus (bit rate 0 with a share above 0 contradicts itself).
std::optional<BusLoad> ParseBusLoadReply(const Tokens& tokens);

}  // namespace tavikcan::open_driver::protocol
