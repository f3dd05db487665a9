// One TCP connection to a socketcand bridge in raw mode: the handshake, the reading of
// the bridge's messages, sorted into bus traffic (handed to a LinkSink) and command
// replies, and the command channel with at most one command outstanding (replies carry
// no id, so a second one could not be matched).
//
// Reading: one thread at a time reads the socket, for everybody. Mostly that is the
// reader thread ("TavikCAN rx"); but a transfer that waits for its node's answer reads
// itself ("leads", TryLead .. EndLead), so that the answer wakes the thread that wants
// it, out of its own poll, with no hand-over from a second thread: a transfer costs the
// host a context switch per answer, as a bare TCP client would, instead of two (the
// reader's and the transfer's) or a spinning core. While a transfer leads, the reader
// thread stays off the socket (it would be woken by the same data): it parks, and comes
// back when the lead ends while somebody else waits for a read (a Waiting), or at the
// latest kParkCheck later. Frames that arrive between two transfers, with nobody
// waiting, are thus read up to kParkCheck late (a PDO notification too).
//
// Threading: every member may be called from any host thread. The sink's frame and
// bus-error callbacks run on the thread that reads: the reader thread or a leading host
// thread, never two at once. OnLinkDown runs on the thread that found the link broken
// (reader, leader, or a host thread whose send or command failed). Callbacks must not
// block and must not call Close, TryLead or ReadFor. No lock of the link is held while a
// sink callback runs.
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
#include <vector>

#include "can_frame.h"
#include "platform/worker_thread.h"
#include "protocol/message_reader.h"
#include "protocol/socketcand_messages.h"
#include "tavikcan/net/poll.h"
#include "tavikcan/net/socket.h"

namespace tavikcan::open_driver {

class LinkSink {
  public:
    // The frames of one read from the socket, in the order they came. A batch, so that
    // the sink can hand them on under one lock and with one wake-up rather than one
    // per frame. Messages other than frames end a batch: what came before them is
    // delivered before them.
    virtual void OnFrames(const CanFrame* frames, std::size_t count) = 0;
    // `timeMicros`: the bridge's time stamp, or CanFrame::kNoTime.
    virtual void OnBusError(std::uint32_t errorClass, std::int64_t timeMicros) = 0;
    // Frames about to be written to the bridge, on the writing thread, under the link's
    // send lock: in the order of the writes, and before anything the bridge sends back
    // to them can be read. Must be quick; must not call the link.
    virtual void OnSending(const CanFrame* frames, std::size_t count) = 0;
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

    // ---- Reading from a host thread (a transfer waiting for its node's answer).
    // Takes the reading over: true when the caller now reads for everybody (ReadFor) until
    // it calls EndLead; false while another thread reads (the reader thread only for the
    // moment it takes to hand on what it read: ReaderIsReading) or the link is closed.
    bool TryLead();
    // Leader only: waits up to `timeout` for the bridge's next messages (or a WakeLeader),
    // and hands what came to the sink. False once the link is down.
    bool ReadFor(std::chrono::milliseconds timeout);
    void EndLead();
    // True while the reader thread holds the reading (briefly: it hands on what it read).
    bool ReaderIsReading() const;
    // True while a host thread leads.
    bool HostLeads() const;
    // Ends the leader's wait in ReadFor at once (from any thread), so that it looks at
    // why (a cancelled transfer). Harmless when nobody leads.
    void WakeLeader();

    // Held by a thread that waits for something a read brings without leading (a command
    // reply, a node's report, a transfer whose node another leader reads for): the
    // reader thread reads while any is held, and a lead that ends hands the reading back
    // to it at once rather than after kParkCheck.
    class Waiting {
      public:
        explicit Waiting(BridgeLink& link);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

      private:
        BridgeLink& link_;
    };

  private:
    explicit BridgeLink(LinkSink& sink);

    // Who reads the socket now.
    enum Role : int { kFree, kReaderRole, kHostRole, kClosedRole };
    // How long a parked reader thread sleeps before it looks whether a lead has ended.
    static constexpr std::chrono::milliseconds kParkCheck{1};

    void ReadLoop();
    // Sleeps while a host thread leads: until Unpark, the link's end, or kParkCheck.
    void Park();
    void Unpark();
    // The holder of the reading: reads what is there (no wait), hands it on; false when
    // the link broke (then down).
    bool ReadAvailable();
    void Dispatch(protocol::Tokens&& tokens);
    void DeliverFrames();
    void GoDown();
    // Writes `text`, the `< send >` messages of `frames` (or a command: none).
    std::int32_t Send(const std::string& text, const CanFrame* frames, std::size_t count,
                      std::chrono::milliseconds timeout);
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

    // The reading (Role): taken by compare-exchange from kFree, given back by a store.
    std::atomic<int> role_{kFree};
    // Threads in a Waiting.
    std::atomic<int> waiters_{0};
    // Makes a leader's poll return (WakeLeader, Close); drained by the leader.
    net::Waker waker_;
    std::mutex parkMutex_;
    std::condition_variable parkCv_;
    bool unpark_ = false;  // guarded by parkMutex_

    // Owned by the holder of the reading (role_): the stream's framing, the receive
    // buffer, the leader's poll set, and frames parsed from the current read, not yet
    // delivered.
    protocol::MessageReader messages_;
    std::vector<char> buffer_;
    std::vector<net::PollEntry> leadPoll_;
    static constexpr std::size_t kFrameBatch = 128;
    std::array<CanFrame, kFrameBatch> pending_{};
    std::size_t pendingCount_ = 0;
};

}  // namespace tavikcan::open_driver
