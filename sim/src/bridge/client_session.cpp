/*
 * Turns one client message at a time into a SessionOutput: reply texts, CAN frames, log lines and
 * flags that ask the caller to close, restart or apply a fault. Handle splits the message and
 * works as a small state machine: the bus must be opened first, then mode switches, sends and the
 * further commands of HandleExtension are tried in turn, with an unknown-command error as the last
 * resort. The session keeps the open flag and the mode between messages, while device data is read
 * and stored through the BridgeSettings it was given. No socket or bus is touched here, so a frame
 * or restart takes effect when the caller acts on the output.
 */
#include "bridge/client_session.h"

#include <span>

#include "bridge/message_reader.h"
#include "bridge/wire_format.h"
#include "tavikcan/net/address.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

constexpr const char* kOk = "< ok >";
// Covers more than unknown words: an empty message, a command sent before the bus is open and a
// command that the current mode does not take get this answer too.
constexpr const char* kUnknownCommand = "< error unknown command >";
constexpr const char* kMalformed = "< error malformed command >";
constexpr const char* kCouldNotOpenBus = "< error could not open bus >";

}  // namespace

// Replaces character by character, so the length stays the same: "a<b" gives `< error a?b >`. The
// cast matters where char is signed, since bytes from 0x80 up would otherwise be negative and
// count as control characters.
std::string ErrorReply(std::string_view text) {
    std::string reply = "< error ";
    for (char c : text) {
        // The reply is one message: no brackets in it, no control characters.
        reply += (c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
    return reply + " >";
}

void ClientSession::Handle(std::string_view message, SessionOutput& output) {
    // The elements are views, so text that must outlive this call is copied into a std::string
    // first.
    std::vector<std::string_view>& tokens = tokens_;  // reused: no allocation per message
    Tokenize(message, tokens);
    if (tokens.empty()) {
        output.replies.emplace_back(kUnknownCommand);
        return;
    }
    std::string_view command = tokens[0];

    // Until the bus is open, a command other than open is refused but leaves the connection up. A
    // failed open also closes it.
    if (!bus_open_) {
        if (command != "open") {
            output.replies.emplace_back(kUnknownCommand);
            return;
        }
        // The name must match exactly and be the sole argument. The size test comes first because
        // it guards tokens[1].
        if (tokens.size() == 2 && tokens[1] == bus_name_) {
            bus_open_ = true;
            output.replies.emplace_back(kOk);
            output.log_lines.push_back("opened bus " + bus_name_);
        } else {
            output.replies.emplace_back(kCouldNotOpenBus);
            output.close_connection = true;
            output.log_lines.push_back("refused to open bus '" +
                                       std::string(tokens.size() > 1 ? tokens[1] : "") + "'");
        }
        return;
    }

    if (command == "echo" && tokens.size() == 1) {
        output.replies.emplace_back("< echo >");
        return;
    }
    // A mode word followed by arguments skips this block and ends as an unknown command, not as a
    // malformed one.
    if (tokens.size() == 1) {
        if (command == "rawmode") {
            SwitchMode(SessionMode::kRaw, output);
            return;
        }
        if (command == "bcmmode") {
            SwitchMode(SessionMode::kBcm, output);
            return;
        }
        if (command == "controlmode") {
            SwitchMode(SessionMode::kControl, output);
            return;
        }
        if (command == "isotpmode") {
            SwitchMode(SessionMode::kIsoTp, output);
            return;
        }
    }
    // In control and ISO-TP mode a send falls through to the unknown-command reply.
    if (command == "send" && (mode_ == SessionMode::kRaw || mode_ == SessionMode::kBcm)) {
        auto frame = ParseSendArguments(std::span(tokens).subspan(1));
        if (!frame) {
            output.replies.emplace_back(kMalformed);
            output.log_lines.push_back("malformed send: <" + std::string(message) + ">");
            return;
        }
        // A good send gets no reply of its own; the client hears back from here only when the
        // arguments do not parse.
        output.frames.push_back(*frame);
        return;
    }
    if (HandleExtension(command, tokens, output)) {
        return;
    }
    output.replies.emplace_back(kUnknownCommand);
}

void ClientSession::SwitchMode(SessionMode mode, SessionOutput& output) {
    if (mode == mode_) {
        // socketcand answers a switch to the mode already active like an unknown command.
        output.replies.emplace_back(kUnknownCommand);
        return;
    }
    mode_ = mode;
    output.replies.emplace_back(kOk);
    // Written on a successful switch only, so a refused `rawmode` does not announce raw mode
    // again.
    output.entered_raw_mode = mode == SessionMode::kRaw;
}

// Returns true once the command word is recognised, even if its arguments were bad, because the
// reply is then already queued or left to the caller. False makes Handle answer with the
// unknown-command error. Neither mode_ nor extensions_ is consulted, so these commands work in
// each mode once the bus is open.
bool ClientSession::HandleExtension(std::string_view command,
                                    const std::vector<std::string_view>& tokens,
                                    SessionOutput& output) {
    // Cannot wrap below zero: Handle has already returned for an empty token list.
    const std::size_t arguments = tokens.size() - 1;
    auto malformed = [&] {
        output.replies.emplace_back(kMalformed);
        return true;
    };

    if (command == "fault") {
        if (arguments == 0) {
            return malformed();
        }
        // The fault as --fault takes it; blanks between its items are taken like commas,
        // so `< fault silent=5 for=2 >` is `< fault silent=5,for=2 >`.
        std::string text;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            text += (i > 1 ? "," : "") + std::string(tokens[i]);
        }
        try {
            // Success queues no reply, since the outcome is known only after the caller has
            // carried the fault out. If parsing throws, the assignment does not happen and the
            // error is answered here.
            output.fault = ParseFault(text);
        } catch (const FaultSyntaxError& error) {
            output.replies.push_back(ErrorReply("fault " + text + ": " + error.what()));
            output.log_lines.push_back("fault refused: " + text + ": " + error.what());
        }
        return true;
    }
    if (command == "extensions") {
        if (arguments != 0) {
            return malformed();
        }
        extensions_ = true;
        output.replies.emplace_back(kOk);
        return true;
    }
    if (command == "sendrtr") {
        auto frame = ParseSendRtrArguments(std::span(tokens).subspan(1));
        if (!frame) {
            return malformed();
        }
        output.frames.push_back(*frame);
        return true;
    }
    if (command == "getconfig" || command == "getfirmware" || command == "getlasterror" ||
        command == "getresetcode") {
        if (arguments != 0) {
            return malformed();
        }
        // One snapshot serves the whole reply, so the two numbers of a config or firmware answer
        // come from the same call.
        BridgeStatus status = settings_.Status();
        if (command == "getconfig") {
            output.replies.push_back("< config " + std::to_string(status.node_id) + " " +
                                     std::to_string(status.baud) + " >");
        } else if (command == "getfirmware") {
            output.replies.push_back("< firmware " + std::to_string(status.firmware_major) + " " +
                                     std::to_string(status.firmware_minor) + " >");
        } else if (command == "getlasterror") {
            output.replies.push_back("< lasterror " + std::to_string(status.last_error) + " >");
        } else {
            output.replies.push_back("< resetcode " + std::to_string(status.reset_code) + " >");
        }
        return true;
    }
    if (command == "getbusload") {
        if (arguments != 0) {
            return malformed();
        }
        // Integers only: the fractions in parts per million; an untimed bus has none and
        // says so with bit rate 0.
        const BusLoadStats load = settings_.BusLoad();
        // Adding 0.5 before the truncating cast rounds to the nearest integer: 0.1234567 becomes
        // 123457, and a missing fraction becomes 0.
        auto ppm = [](const std::optional<double>& fraction) {
            return std::to_string(
                fraction ? static_cast<std::uint32_t>(*fraction * 1'000'000.0 + 0.5) : 0u);
        };
        output.replies.push_back("< busload " + std::to_string(load.bit_rate) + " " +
                                 ppm(load.last_second) + " " + ppm(load.since_start) + " >");
        return true;
    }
    if (command == "setconfig") {
        if (arguments != 2) {
            return malformed();
        }
        // Both numbers are parsed before anything is stored, so a bad second argument leaves the
        // configuration unchanged. The limit of 255 keeps the later cast to eight bits lossless.
        // The baud value is an index into the baud-rate table, not a bit rate, and is not checked
        // against the table here.
        auto node_id = ParseDecimal(tokens[1], 255);
        auto baud = ParseDecimal(tokens[2], 0xFFFFFFFFu);
        if (!node_id || !baud) {
            return malformed();
        }
        settings_.StoreConfig(static_cast<std::uint8_t>(*node_id), *baud);
        output.replies.emplace_back(kOk);
        output.restart = true;
        // Code 2 marks a restart caused by setconfig; a plain reset passes 1.
        output.restart_code = 2;
        output.log_lines.push_back("configuration set: node id " + std::to_string(*node_id) +
                                   ", baud " + std::to_string(*baud) + "; restarting");
        return true;
    }
    if (command == "reset") {
        if (arguments != 0) {
            return malformed();
        }
        output.replies.emplace_back(kOk);
        output.restart = true;
        output.restart_code = 1;
        output.log_lines.push_back("reset requested; restarting");
        return true;
    }
    if (command == "setip") {
        if (arguments != 2) {
            return malformed();
        }
        auto ip = net::ParseIpv4(tokens[1]);
        auto mac = ParseMac(tokens[2]);
        // As with setconfig, one bad address rejects the pair and nothing is stored.
        if (!ip || !mac) {
            return malformed();
        }
        // Stored and announced only: the bridge keeps listening where it listens.
        settings_.StoreAddress(*ip, *mac);
        output.replies.emplace_back(kOk);
        output.log_lines.push_back("address set: " + net::FormatIpv4(*ip) + " " + FormatMac(*mac));
        return true;
    }
    return false;
}

}  // namespace tavikcan::sim
