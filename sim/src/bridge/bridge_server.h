#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/client_session.h"
#include "bridge/message_reader.h"
#include "bus/bus.h"
#include "core/client_counter.h"
#include "core/logger.h"
#include "tavikcan/net/poll.h"
#include "tavikcan/net/socket.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan::sim {

// The socketcand TCP server of the bridge. One I/O thread ("sim-bridge-io") polls the
// listening socket and every connection, reads commands and writes replies and frames;
// frames reach it through Deliver, from the bus thread or, for frames that its own reads
// put on an idle bus, from the I/O thread itself. Each connection has a bounded output
// queue: a client that does not read is disconnected instead of stalling the bus. A
// connection that does not open the bus in time is closed, so that idle connections
// cannot keep real clients out (at most kMaxConnections are served at once).
class BridgeServer final : public BridgeSettings {
  public:
    BridgeServer(const SimulatorOptions& options, std::shared_ptr<Logger> logger,
                 std::shared_ptr<Bus> bus, std::shared_ptr<ClientCounter> counter);
    ~BridgeServer() override;
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds the listening socket (SimulatorError on failure) and starts the I/O thread.
    void Start();
    // Closes every connection and the listener; joins the I/O thread. Idempotent.
    void Stop();
    std::uint16_t Port() const { return port_.load(); }
    bool OnIoThread() const { return std::this_thread::get_id() == thread_id_.load(); }

    // The thread that holds the bus's turn (the bus thread or this I/O thread): a frame or
    // an error report for every client that takes it.
    void Deliver(const BusItem& item, std::chrono::system_clock::time_point timestamp);

    void DropAll(const std::string& reason);
    bool Drop(std::uint64_t client_id, const std::string& reason);
    std::vector<ClientInfo> Clients() const;

    // BridgeSettings (I/O thread) and the simulator's status query (any thread).
    BridgeStatus Status() const override;
    void StoreConfig(std::uint8_t node_id, std::uint32_t baud) override;
    void StoreAddress(const std::array<std::uint8_t, 4>& ip,
                      const std::array<std::uint8_t, 6>& mac) override;
    BusLoadStats BusLoad() const override { return bus_->Load(); }
    // The bus runs at a rate of the baud-rate table: `< getconfig >` reports its index.
    void StoreBaudIndex(std::uint32_t index);

    // Carries out a client's `< fault FAULT >`: empty when done (the client gets `< ok >`),
    // else why not (`< error ... >`). Called on the I/O thread with no bridge lock held,
    // after the frames the client sent before the command went onto the bus. Set before
    // Start.
    using FaultHandler = std::function<std::string(const Fault& fault)>;
    void SetFaultHandler(FaultHandler handler) { fault_handler_ = std::move(handler); }

    static constexpr std::size_t kMaxConnections = 64;

  private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::string data;
        bool alone = false;  // a reply, written with a send of its own
    };
    struct Connection {
        Connection(std::uint64_t id_in, net::Socket socket_in, std::string peer_in,
                   const std::string& bus_name, BridgeSettings& settings)
            : id(id_in),
              socket(std::move(socket_in)),
              peer(std::move(peer_in)),
              session(bus_name, settings) {}
        std::uint64_t id;
        net::Socket socket;
        std::string peer;
        ClientSession session;
        MessageReader reader;
        std::deque<Chunk> out;
        std::size_t front_sent = 0;    // bytes of out.front() already written
        std::size_t queued_bytes = 0;  // unsent bytes in out and held
        std::string held;              // frames held back after `< ok >` of rawmode
        std::string spare;             // a written frames buffer, kept for reuse
        std::optional<Clock::time_point> hold_until;
        // Closed if the bus is still not open then (options.bus_open_timeout).
        std::optional<Clock::time_point> open_deadline;
        bool closing = false;  // write what is queued, then close
        std::optional<Clock::time_point> close_deadline;
        bool drop = false;  // close at once
        std::string close_reason;
        // Its frames the bus refused (its transmit queue was full), and when it was last
        // told so.
        std::uint64_t frames_refused = 0;
        std::optional<Clock::time_point> refusal_told;
    };

    void Run();
    void AcceptAll(std::vector<std::string>& log);
    void ReadFrom(Connection& connection, std::vector<std::string>& log);
    void WriteTo(Connection& connection);  // mutex_ held
    // Starts closing the connections that did not open the bus in time.
    void CloseIdle(std::vector<std::string>& log);
    void CloseFinished(std::vector<std::string>& log);
    // mutex_ held. Everything queued for a client (replies, frames, held frames) counts
    // against the one client_output_limit. True if `bytes` more fit (and are counted);
    // otherwise the client is marked to be dropped, its queue is freed and a log line
    // says why. The bus never waits for a client.
    bool FitsOutputLimit(Connection& connection, std::size_t bytes, std::vector<std::string>& log);
    void QueueReply(Connection& connection, std::string reply, std::vector<std::string>& log);
    void QueueFrames(Connection& connection, std::string_view text, std::vector<std::string>& log);
    void BeginClosing(Connection& connection, const std::string& reason);
    // mutex_ held: `count` frames of the connection were refused by the bus. A raw-mode
    // client learns of it from a bus error of the controller-problem class, at most once
    // a second (kRefusalNoticeInterval).
    void CountRefused(Connection& connection, std::size_t count, std::vector<std::string>& log);
    void Restart(std::int32_t reset_code, std::vector<std::string>& log);
    // After `< setconfig >`: the bus takes the bit rate of the stored baud-rate index.
    void ApplyBaudIndex(std::vector<std::string>& log);
    void WakeIo();
    void LogAll(std::vector<std::string>& lines);

    // Puts `frames`, sent by connection `c`, on the bus (and clears them); counts and tells
    // what the bus refused. I/O thread, no lock held.
    void Submit(Connection& c, std::vector<CanFrame>& frames, std::vector<std::string>& log);

    const SimulatorOptions& options_;
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<Bus> bus_;
    std::shared_ptr<ClientCounter> counter_;
    FaultHandler fault_handler_;

    net::Socket listener_;
    std::unique_ptr<net::Waker> waker_;
    std::atomic<bool> wake_pending_{false};
    std::atomic<std::uint16_t> port_{0};
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};

    mutable std::mutex mutex_;  // connections_ and their queues, stopping_
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    bool stopping_ = false;
    bool running_ = false;

    // Used by ReadFrom only, on the I/O thread.
    std::string read_message_;
    SessionOutput read_output_;
    std::vector<CanFrame> read_frames_;
    std::vector<BusItem> read_items_;
    // Used by Deliver only, on the thread holding the bus's turn (one at a time).
    std::string delivery_text_;
    std::string stamp_;  // stamp_time_ formatted
    std::chrono::system_clock::time_point stamp_time_{};

    mutable std::mutex status_mutex_;
    BridgeStatus status_;
};

}  // namespace tavikcan::sim
