// The limit of the end-to-end figures: the CAN frames of one recorded SDO transfer,
// replayed over a bare loopback TCP connection in the bridge protocol's text form.
//
// The client sends each of its frames as the driver does (`< send 605 8 40 ... >`), the
// server answers with each of the node's frames as the bridge does (`< frame 585
// SECS.USECS 43... >`), turn by turn in the recorded order: the same messages, bytes
// and round trips as the transfer, with nothing else done on either side (no CAN
// decoding, no bus, no driver). Each side counts message terminators only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace tavikcan_bench {

/// One CAN frame as the bus carried it.
struct RecordedFrame {
    std::uint32_t id = 0;
    std::uint8_t dlc = 0;
    std::uint8_t data[8] = {};
};

/// One turn: what the client sends before it waits, then what the server sends back.
struct Turn {
    std::string requests;  // `< send ... >` messages, back to back
    std::size_t requestCount = 0;
    std::string answers;  // `< frame ... >` messages, back to back
    std::size_t answerCount = 0;
};

/// The turns of one transfer, split at each change of direction. Frames with
/// `requestId` are the client's; every other frame is the node's answer.
struct Conversation {
    std::vector<Turn> turns;
    std::size_t requestFrames = 0;
    std::size_t answerFrames = 0;
    std::size_t bytes = 0;  // text bytes both ways
};
Conversation BuildConversation(const std::vector<RecordedFrame>& frames, std::uint32_t requestId);

/// Serves `conversation` on `connection` until the peer closes: each turn's answers
/// go out, in one send, once its requests are in. Runs on the caller's thread.
void ServeConversation(const LoopbackSocket& connection, const Conversation& conversation);

/// The replay service of another process (the separate simulator process): reads one
/// conversation from `connection` (as FrameReplay's remote constructor sends it),
/// answers `< ok >`, then serves it until the peer closes. False when the
/// conversation did not arrive whole.
bool ServeRemoteConversation(const LoopbackSocket& connection);

/// Where the answers come from when they are replayed by another process.
struct RemoteReplay {
    std::uint16_t port = 0;  // the other process's replay service on 127.0.0.1
};

/// The client side of `conversation`, sent over and over, and who answers it: a
/// loopback server of its own that replays the recorded answers (the limit), the same
/// server in another process, or a bridge (the simulator) whose node really answers.
/// Not thread-safe: one benchmark thread calls RunOnce.
class FrameReplay {
  public:
    /// Against a server of its own on a free loopback port.
    explicit FrameReplay(Conversation conversation);
    /// Against the replay service of another process: hands it the conversation first.
    FrameReplay(Conversation conversation, RemoteReplay remote);
    /// Against the bridge at 127.0.0.1:`port`: opens `bus` in raw mode first. Nothing
    /// but the conversation's node may send frames on that bus meanwhile.
    FrameReplay(Conversation conversation, std::uint16_t port, const std::string& bus);
    ~FrameReplay();
    FrameReplay(const FrameReplay&) = delete;
    FrameReplay& operator=(const FrameReplay&) = delete;

    /// False when the loopback connection could not be set up.
    bool Ready() const noexcept { return client_.Valid(); }
    /// One whole transfer: every turn sent and answered. False when the connection broke.
    bool RunOnce();

  private:
    void Serve(LoopbackSocket connection);

    Conversation conversation_;
    LoopbackSocket listener_;
    LoopbackSocket client_;
    std::thread server_;
    std::size_t clientPending_ = 0;  // answer terminators received beyond the last turn's
};

}  // namespace tavikcan_bench
