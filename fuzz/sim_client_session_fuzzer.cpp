// The simulator's handling of client commands (open, modes, send, sendrtr and the
// maintenance extensions), fed the messages its reader cuts from arbitrary bytes, as the
// bridge server does.
//
// Checked: every message is answered with exactly one reply, puts exactly one frame on
// the bus or hands the server one fault to carry out (which the server answers); every reply is one
// well-formed `< ... >` message; every frame is a valid CAN frame that reads back the same from the
// `send` arguments that describe it; stored addresses are the ones the command named.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/client_session.h"
#include "bridge/message_reader.h"
#include "bridge/wire_format.h"
#include "tavikcan/net/address.h"

namespace {

using namespace tavikcan::sim;
namespace net = tavikcan::net;

class Settings : public BridgeSettings {
  public:
    BridgeStatus Status() const override { return status_; }
    void StoreConfig(std::uint8_t node_id, std::uint32_t baud) override {
        status_.node_id = node_id;
        status_.baud = baud;
    }
    void StoreAddress(const std::array<std::uint8_t, 4>& ip,
                      const std::array<std::uint8_t, 6>& mac) override {
        ip_ = ip;
        mac_ = mac;
    }
    BusLoadStats BusLoad() const override {
        BusLoadStats load;
        load.bit_rate = 125000;
        load.last_second = 0.25;
        load.since_start = 1.0;
        return load;
    }
    std::array<std::uint8_t, 4> ip_{};
    std::array<std::uint8_t, 6> mac_{};

  private:
    BridgeStatus status_{};
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckReply(const std::string& reply) {
    Check(reply.size() >= 4 && reply.starts_with("< ") && reply.ends_with(" >"));
    Check(reply.substr(1, reply.size() - 2).find_first_of("<>") == std::string::npos);
}

std::string Hex(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    }
    return text;
}

void CheckFrame(const CanFrame& frame) {
    Check(frame.dlc <= 8);
    Check(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu));
    // The frame as a client would send it again: the same frame.
    std::vector<std::string> words{Hex(frame.id, frame.extended ? 8 : 3),
                                   std::to_string(frame.dlc)};
    if (!frame.remote) {
        for (std::size_t i = 0; i < frame.dlc; ++i) {
            words.push_back(Hex(frame.data[i], 2));
        }
    }
    const std::vector<std::string_view> arguments(words.begin(), words.end());
    const auto again =
        frame.remote ? ParseSendRtrArguments(arguments) : ParseSendArguments(arguments);
    Check(again.has_value() && *again == frame);
}

void CheckStoredAddress(std::string_view message, const Settings& settings) {
    const auto tokens = Tokenize(message);
    Check(tokens.size() == 3);
    Check(net::ParseIpv4(tokens[1]) == settings.ip_);
    std::string mac(tokens[2]);
    for (char& c : mac) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Check(FormatMac(settings.mac_) == mac);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Settings settings;
    ClientSession session("vcan0", settings);
    MessageReader reader;
    if (!reader.Feed(std::string_view(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    while (auto message = reader.Next()) {
        SessionOutput output;
        const auto ip_before = settings.ip_;
        const auto mac_before = settings.mac_;
        session.Handle(*message, output);
        Check(output.replies.size() + output.frames.size() + (output.fault ? 1 : 0) == 1);
        if (output.fault) {
            // What the server carries out reads back the same from its canonical text.
            Check(ParseFault(ToString(*output.fault)) == *output.fault);
        }
        for (const std::string& reply : output.replies) {
            CheckReply(reply);
        }
        for (const CanFrame& frame : output.frames) {
            CheckFrame(frame);
        }
        if (settings.ip_ != ip_before || settings.mac_ != mac_before) {
            CheckStoredAddress(*message, settings);
        }
        if (output.close_connection || output.restart) {
            break;  // the server closes this connection
        }
    }
    return 0;
}
