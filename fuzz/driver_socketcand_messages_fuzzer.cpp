// The open driver's decoders of socketcand messages (frames, remote frames, bus errors,
// the numbers of replies), fed the body of one message; the reader's one-pass frame
// decoder is checked against the token-list one.
//
// Checked against the simulator, the other side of the same protocol: a frame the driver
// decodes, written as a bridge writes it, decodes to the same frame; the driver's `send`
// and `sendrtr` of that frame read back as the same frame on the bridge. Reply numbers
// agree with std::from_chars.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message_reader.h"
#include "bridge/wire_format.h"
#include "protocol/message_reader.h"
#include "protocol/socketcand_messages.h"

namespace {

namespace driver = tavikcan::open_driver;
namespace sim = tavikcan::sim;
using namespace tavikcan::open_driver::protocol;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

sim::CanFrame ToSim(const driver::CanFrame& frame) {
    sim::CanFrame out;
    out.id = frame.id;
    out.extended = frame.extended;
    out.remote = frame.remote;
    out.dlc = frame.dlc;
    out.data = frame.data;
    return out;
}

// The body of a message the simulator wrote ("< frame ... >" without its brackets).
std::string_view Body(const std::string& message) {
    Check(message.starts_with("< ") && message.ends_with(" >"));
    return std::string_view(message).substr(1, message.size() - 2);
}

// What the bridge makes of a command the driver wrote.
std::optional<sim::CanFrame> BridgeReads(const std::string& command) {
    const auto tokens = sim::Tokenize(Body(command));
    Check(!tokens.empty());
    const std::span<const std::string_view> arguments(tokens.data() + 1, tokens.size() - 1);
    return tokens[0] == "send" ? sim::ParseSendArguments(arguments)
                               : sim::ParseSendRtrArguments(arguments);
}

void CheckFrame(const driver::CanFrame& frame) {
    Check(frame.dlc <= 8);
    Check(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu));
    const sim::CanFrame expected = ToSim(frame);
    // The same frame as the bridge writes it reads back the same.
    const std::string written = frame.remote ? sim::RtrMessage(expected, "1.000000")
                                             : sim::FrameMessage(expected, "1.000000");
    const Tokens again = Tokenize(Body(written));
    const auto reread = frame.remote ? ParseRemote(again) : ParseFrame(again);
    Check(reread.has_value() && ToSim(*reread) == expected);
    // And the driver's command to send it reaches the bus as the same frame.
    const auto sent = BridgeReads(frame.remote ? FormatSendRemote(frame) : FormatSend(frame));
    Check(sent.has_value() && *sent == expected);
}

template <typename Number>
std::optional<Number> Reference(std::string_view token, int base) {
    Number value{};
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), value, base);
    if (error != std::errc{} || end != token.data() + token.size()) {
        return std::nullopt;
    }
    return value;
}

void CheckNumbers(std::string_view token) {
    if (auto hex = ParseHex(token, 8)) {
        Check(Reference<std::uint32_t>(token, 16) == hex);
    }
    if (auto decimal = ParseSignedDecimal(token)) {
        Check(Reference<std::int64_t>(token, 10) == decimal);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Tokens tokens = Tokenize(body);
    for (const std::string& token : tokens) {
        CheckNumbers(token);
    }
    const MessageKind kind = Classify(tokens);
    const auto frame = ParseFrame(tokens);
    const auto remote = ParseRemote(tokens);
    const auto error_class = ParseBusErrorClass(tokens);
    Check(!frame || kind == MessageKind::kFrame);
    Check(!remote || kind == MessageKind::kRemote);
    Check(error_class.has_value() == (kind == MessageKind::kBusError));
    if (frame) {
        Check(!frame->remote);
        CheckFrame(*frame);
    }
    // The reader's one-pass decoder agrees with the token-list decoder.
    driver::CanFrame inPlace;
    switch (ParseFrameBody(body, inPlace)) {
        case FrameBody::kNotFrame:
            Check(tokens.empty() || tokens[0] != "frame");
            break;
        case FrameBody::kMalformed:
            Check(!tokens.empty() && tokens[0] == "frame" && !frame);
            break;
        case FrameBody::kFrame:
            Check(frame.has_value() && ToSim(inPlace) == ToSim(*frame));
            break;
    }
    if (remote) {
        Check(remote->remote);
        CheckFrame(*remote);
    }
    return 0;
}
