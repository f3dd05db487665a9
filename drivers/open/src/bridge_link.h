// One TCP connection to a socketcand bridge in raw mode: the handshake, a reader
// thread that sorts incoming messages into bus traffic (handed to a LinkSink) and
// command replies, and the command channel with at most one command outstanding
// (replies carry no id, so a second one could not be matched).
//
// Threading: every member may be called from any host thread. The sink's frames and
// bus-error callbacks run on the reader thread ("TavikCAN rx"); OnLinkDown runs on the
// reader thread or on the host thread whose send or command found the link broken.
// Callbacks must not block and must not call Close. No lock of the link is held while
// a sink callback runs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "can_frame.h"
#include "platform/worker_thread.h"
#include "protocol/socketcand_messages.h"
#include "tavikcan/net/socket.h"

namespace tavikcan::open_driver {

class LinkSink {
  public:
    // The frames of one read from the socket, in the order they came. A batch, so that
    // the sink can hand them on under one lock and with one wake-up rather than one
    // per frame. Messages other than frames end a batch: what came before them is
    // delivered before them.
    virtual void OnFrames(const CanFrame* frames, std::size_t count) = 0;
    virtual void OnBusError(std::uint32_t errorClass) = 0;
    // The connection broke (peer closed, socket error, protocol violation, a command
    // that timed out). Called once, not after a local Close.
    virtual void OnLinkDown() = 0;

  protected:
    ~LinkSink() = default;
};

struct BridgeEndpoint {
    std::uint32_t address = 0;  // IPv4, host order
    std::uint16_t port = 0;
    std::string bus;
};

class BridgeLink {
  public:
    // Connects and completes the handshake (`< hi >`, open, rawmode, extensions), each
    // step bounded by `timeout`. Returns a TAVIKCAN_RESULT_* code; `link` is set on
    // success only.
    static std::int32_t Open(const BridgeEndpoint& endpoint, std::chrono::milliseconds timeout,
                             LinkSink& sink, std::shared_ptr<BridgeLink>& link);

    ~BridgeLink();
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    // Ends the connection and joins the reader thread. Idempotent; not from a sink
    // callback.
    void Close();

    bool IsUp() const;
    // What calls report once the link is down: connection lost or not connected.
    std::int32_t DownResult() const;
    // True when the bridge accepted `< extensions >` (maintenance commands, RTR).
    bool HasExtensions() const { return extensions_; }

    std::int32_t SendFrame(const CanFrame& frame, std::chrono::milliseconds timeout);
    // Several frames in one write to the socket, in order: a block-download sub-block
    // goes out as a few TCP segments rather than one per frame.
    std::int32_t SendFrames(const CanFrame* frames, std::size_t count,
                            std::chrono::milliseconds timeout);
    std::int32_t SendRemote(const CanFrame& frame, std::chrono::milliseconds timeout);
    // Sends one command and waits for its reply. A reply that does not come within
    // `timeout` takes the link down: a late reply would otherwise be taken for the
    // answer to the next command.
    std::int32_t Command(const std::string& text, std::chrono::milliseconds timeout,
                         protocol::Tokens& reply);

  private:
    explicit BridgeLink(LinkSink& sink);

    void ReadLoop();
    void Dispatch(protocol::Tokens&& tokens);
    void DeliverFrames();
    void GoDown();
    std::int32_t Send(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the reply slot to fill; the caller has armed it.
    std::int32_t AwaitReply(std::chrono::steady_clock::time_point deadline,
                            protocol::Tokens& reply);
    void Arm();
    std::int32_t RunCommand(const std::string& text, std::chrono::milliseconds timeout,
                            std::chrono::steady_clock::time_point deadline,
                            protocol::Tokens& reply);

    LinkSink& sink_;
    net::Socket socket_;
    platform::WorkerThread reader_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> down_{false};
    std::atomic<bool> lost_{false};
    bool extensions_ = false;

    std::mutex sendMutex_;
    // The one outstanding command: a flag with a timed wait (std::timed_mutex's timed
    // lock is invisible to ThreadSanitizer on this toolchain).
    std::mutex commandMutex_;
    std::condition_variable commandFree_;
    bool commandBusy_ = false;
    std::mutex replyMutex_;
    std::condition_variable replyCv_;
    bool awaiting_ = false;
    std::optional<protocol::Tokens> reply_;
    std::mutex closeMutex_;

    // Reader thread only: frames parsed from the current read, not yet delivered.
    static constexpr std::size_t kFrameBatch = 128;
    std::array<CanFrame, kFrameBatch> pending_{};
    std::size_t pendingCount_ = 0;
};

}  // namespace tavikcan::open_driver
