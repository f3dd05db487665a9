/*
 * Turns recorded CAN frames into bridge text messages and plays them back over loopback TCP as a
 * ping-pong of turns. BuildConversation groups the frames into turns, and RunOnce sends the
 * requests of a turn and then waits for as many answers as were recorded. The other end is a
 * thread of this process, a live bridge, or a replay service that first receives the conversation
 * as text. Messages are matched by counting their closing '>' and not by content, so both ends
 * must follow the same turns in the same order.
 */
#include "frame_replay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace tavikcan_bench {

namespace {

// A frame id as both sides write it: 3 hex digits, 8 for an extended id.
void AppendId(std::string& out, std::uint32_t id) {
    char text[16];
    // The width follows from the value alone: 0x605 becomes "605", 0x12345 becomes "00012345".
    std::snprintf(text, sizeof(text), id > 0x7FFu ? "%08X" : "%03X", static_cast<unsigned>(id));
    out += text;
}

// The driver's request: `< send ID DLC B0 B1 ... >`.
void AppendSend(std::string& out, const RecordedFrame& frame) {
    out += "< send ";
    AppendId(out, frame.id);
    out += ' ';
    // Capping at 8 keeps the length a single digit and in step with the loop below. Id 0x605 with
    // eight data bytes gives a 38-character message.
    out += static_cast<char>('0' + std::min<unsigned>(frame.dlc, 8));
    for (unsigned i = 0; i < frame.dlc && i < 8; ++i) {
        char text[4];
        std::snprintf(text, sizeof(text), " %02X", frame.data[i]);
        out += text;
    }
    out += " >";
}

// The bridge's answer: `< frame ID SECS.USECS HEX >`, with a timestamp of today's width.
void AppendFrame(std::string& out, const RecordedFrame& frame, const std::string& timestamp) {
    out += "< frame ";
    AppendId(out, frame.id);
    out += ' ';
    out += timestamp;
    out += ' ';
    // Unlike in a request, the bytes run together and no length is sent; a frame without data
    // leaves the field empty.
    for (unsigned i = 0; i < frame.dlc && i < 8; ++i) {
        char text[3];
        std::snprintf(text, sizeof(text), "%02X", frame.data[i]);
        out += text;
    }
    out += " >";
}

std::string TimestampNow() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    char text[32];
    // The fraction is padded to six digits, so 12345000078 microseconds give "12345.000078".
    std::snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

// Each message holds exactly one '>', at its end, so the count equals the number of complete
// messages even when TCP splits or merges them.
std::size_t CountTerminators(const char* data, std::size_t size) {
    return static_cast<std::size_t>(std::count(data, data + size, '>'));
}

// Reads until `needed` terminators arrived; `pending` carries terminators received
// beyond what earlier waits needed. False when the connection ended.
bool AwaitTerminators(const LoopbackSocket& socket, std::size_t needed, std::size_t& pending) {
    char buffer[16384];
    // If one message is needed and a receive brings three, two stay in `pending`, and a later wait
    // for two returns without reading. Dropping that surplus would leave the later wait blocked on
    // data already consumed. A wait for zero never touches the socket.
    while (pending < needed) {
        const std::ptrdiff_t received = socket.Receive(buffer, sizeof(buffer));
        if (received <= 0) {
            return false;
        }
        pending += CountTerminators(buffer, static_cast<std::size_t>(received));
    }
    pending -= needed;
    return true;
}

}  // namespace

// A request opens a new turn once the current turn has answers; everything else joins the current
// turn. Request, answer, request, request, answer, answer thus gives two turns, with counts 1/1
// and 2/2. Any frame whose id is not `requestId` counts as an answer.
Conversation BuildConversation(const std::vector<RecordedFrame>& frames, std::uint32_t requestId) {
    Conversation conversation;
    // Taken once, so all answers carry the same timestamp and no formatting is left for the timed
    // replay.
    const std::string timestamp = TimestampNow();
    for (const RecordedFrame& frame : frames) {
        const bool request = frame.id == requestId;
        if (conversation.turns.empty() || (request && conversation.turns.back().answerCount > 0)) {
            conversation.turns.emplace_back();
        }
        Turn& turn = conversation.turns.back();
        if (request) {
            AppendSend(turn.requests, frame);
            ++turn.requestCount;
            ++conversation.requestFrames;
        } else {
            AppendFrame(turn.answers, frame, timestamp);
            ++turn.answerCount;
            ++conversation.answerFrames;
        }
    }
    for (const Turn& turn : conversation.turns) {
        conversation.bytes += turn.requests.size() + turn.answers.size();
    }
    return conversation;
}

FrameReplay::FrameReplay(Conversation conversation)
    : conversation_(std::move(conversation)), listener_(LoopbackSocket::Listen()) {
    if (!listener_.Valid()) {
        return;
    }
    // Connecting before Accept works on one thread because the system completes the connection in
    // the listen backlog.
    client_ = LoopbackSocket::Connect(listener_.Port());
    if (!client_.Valid()) {
        return;
    }
    LoopbackSocket connection = listener_.Accept();
    if (!connection.Valid()) {
        client_.Close();
        return;
    }
    // Started last, when `conversation_` is complete. Both threads then just read it, so it needs
    // no lock, but the object must stay in place until the destructor has joined the thread.
    server_ = std::thread([this, c = std::move(connection)]() mutable { Serve(std::move(c)); });
}

FrameReplay::FrameReplay(Conversation conversation, std::uint16_t port, const std::string& bus)
    : conversation_(std::move(conversation)), client_(LoopbackSocket::Connect(port)) {
    // The bridge's handshake: `< hi >`, then `< ok >` for the bus and for raw mode.
    const bool opened =
        client_.Valid() && AwaitTerminators(client_, 1, clientPending_) &&
        client_.SendAll("< open " + bus + " >") && AwaitTerminators(client_, 1, clientPending_) &&
        client_.SendAll("< rawmode >") && AwaitTerminators(client_, 1, clientPending_);
    if (!opened) {
        client_.Close();
    }
}

FrameReplay::~FrameReplay() {
    client_.Close();  // the server sees the end of the stream and returns
    if (server_.joinable()) {
        server_.join();
    }
}

// One pass over the conversation, in lockstep with the answering side. After a false result the
// two ends may stand at different turns, so the replay can't be resumed.
bool FrameReplay::RunOnce() {
    for (const Turn& turn : conversation_.turns) {
        if (!client_.SendAll(turn.requests)) {
            return false;
        }
        if (!AwaitTerminators(client_, turn.answerCount, clientPending_)) {
            return false;
        }
    }
    return true;
}

// Runs on the server thread until the client closes.
void FrameReplay::Serve(LoopbackSocket connection) {
    ServeConversation(connection, conversation_);
}

void ServeConversation(const LoopbackSocket& connection, const Conversation& conversation) {
    std::size_t pending = 0;
    // Starts over after the last turn, so one connection serves any number of RunOnce calls. An
    // empty conversation returns at once instead of spinning.
    while (!conversation.turns.empty()) {
        for (const Turn& turn : conversation.turns) {
            if (!AwaitTerminators(connection, turn.requestCount, pending)) {
                return;
            }
            // Just the last turn can lack answers. The client then goes straight on to the next
            // pass, and `pending` keeps requests that arrive together with the earlier ones.
            if (turn.answerCount > 0 && !connection.SendAll(turn.answers)) {
                return;
            }
        }
    }
}

FrameReplay::FrameReplay(Conversation conversation, RemoteReplay remote)
    : conversation_(std::move(conversation)), client_(LoopbackSocket::Connect(remote.port)) {
    if (!client_.Valid()) {
        return;
    }
    // The conversation as text: "TURNS\n", then per turn "REQUESTS ANSWERS BYTES\n" and
    // the answers' bytes. The service's `< ok >` says it has all of it; nothing else is
    // sent before, so the service never reads past the conversation.
    std::string text = std::to_string(conversation_.turns.size()) + "\n";
    for (const Turn& turn : conversation_.turns) {
        // The byte count lets the receiver cut out the answers without parsing them. Request texts
        // are not sent, since the service needs just their number.
        text += std::to_string(turn.requestCount) + " " + std::to_string(turn.answerCount) + " " +
                std::to_string(turn.answers.size()) + "\n";
        text += turn.answers;
    }
    if (!client_.SendAll(text) || !AwaitTerminators(client_, 1, clientPending_)) {
        client_.Close();
    }
}

// Parses the conversation, confirms it, then serves it until the connection ends. False means that
// it was not taken over or not confirmed; true is returned after serving, however the connection
// ended.
bool ServeRemoteConversation(const LoopbackSocket& connection) {
    std::string buffered;
    std::size_t used = 0;
    // Makes at least `count` unread bytes available; false when the peer closed.
    auto fill = [&](std::size_t count) {
        char chunk[16384];
        // `used` never passes the end of `buffered`, so this unsigned difference can't wrap.
        while (buffered.size() - used < count) {
            const std::ptrdiff_t received = connection.Receive(chunk, sizeof(chunk));
            if (received <= 0) {
                return false;
            }
            buffered.append(chunk, static_cast<std::size_t>(received));
        }
        return true;
    };
    // One line of decimal numbers separated by spaces; empty on a malformed line.
    auto numbers = [&]() -> std::vector<std::size_t> {
        std::vector<std::size_t> values;
        for (;;) {
            const std::size_t end = buffered.find('\n', used);
            if (end != std::string::npos) {
                std::size_t value = 0;
                bool digits = false;
                // The newline is included because it also ends the last number: "2 3 40\n" gives
                // 2, 3 and 40.
                for (std::size_t i = used; i <= end; ++i) {
                    const char ch = buffered[i];
                    // The bound is tested before multiplying, so a 64-bit value can't overflow; a
                    // further digit after that makes the line malformed.
                    if (ch >= '0' && ch <= '9' && value < (std::size_t{1} << 40)) {
                        value = value * 10 + static_cast<std::size_t>(ch - '0');
                        digits = true;
                    } else if ((ch == ' ' || ch == '\n') && digits) {
                        values.push_back(value);
                        value = 0;
                        digits = false;
                    } else if (ch != ' ' && ch != '\n') {
                        return {};
                    }
                }
                used = end + 1;
                return values;
            }
            // Asks for one byte more than is unread, which forces a receive. More than 256 unread
            // bytes without a newline are rejected, so a line can't grow without limit.
            if (buffered.size() - used > 256 || !fill(buffered.size() - used + 1)) {
                return {};
            }
        }
    };
    Conversation conversation;
    const std::vector<std::size_t> header = numbers();
    if (header.size() != 1 || header[0] > 1'000'000) {
        return false;
    }
    for (std::size_t i = 0; i < header[0]; ++i) {
        const std::vector<std::size_t> counts = numbers();
        // The size limit, 64 MiB per turn, is checked before fill, so an oversized count is
        // refused before its bytes are buffered.
        if (counts.size() != 3 || counts[2] > (std::size_t{64} << 20) || !fill(counts[2])) {
            return false;
        }
        Turn turn;
        turn.requestCount = counts[0];
        turn.answerCount = counts[1];
        turn.answers = buffered.substr(used, counts[2]);
        used += counts[2];
        conversation.turns.push_back(std::move(turn));
    }
    if (!connection.SendAll("< ok >")) {
        return false;
    }
    ServeConversation(connection, conversation);
    return true;
}

}  // namespace tavikcan_bench
