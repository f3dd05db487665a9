#include "bridge/bridge_server.h"

#include <algorithm>

#include "bridge/wire_format.h"
#include "core/thread_name.h"
#include "tavikcan/net/tcp.h"
#include "tavikcan/sim/bit_rate.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr std::size_t kMaxCoalesced = 64 * 1024;
// How long a closing connection may take to write what it still has queued.
constexpr std::chrono::seconds kCloseGrace{2};
// What a client sees of its frames being refused, the one message of the stock protocol
// that fits: a bus error, `< error 4 SECS.USECS >`, class 4 being SocketCAN's controller
// problems (CAN_ERR_CRTL), where a controller reports its transmit buffer overflowing.
// Only the sender whose queue is full gets it (each connection is a controller of its
// own), only where error frames are reported, and at most once this often, so that a
// flooding client is not flooded back.
constexpr std::uint32_t kControllerProblemClass = 0x4;
constexpr std::chrono::seconds kRefusalNoticeInterval{1};

std::string Describe(std::uint64_t id, const std::string& peer) {
    return "client " + std::to_string(id) + " (" + peer + ")";
}

}  // namespace

BridgeServer::BridgeServer(const SimulatorOptions& options, std::shared_ptr<Logger> logger,
                           std::shared_ptr<Bus> bus, std::shared_ptr<ClientCounter> counter)
    : options_(options),
      logger_(std::move(logger)),
      bus_(std::move(bus)),
      counter_(std::move(counter)) {
    status_.node_id = options.bridge_node_id;
    status_.baud = options.bridge_baud;
    status_.firmware_major = options.firmware_major;
    status_.firmware_minor = options.firmware_minor;
    status_.ip = options.announced_ip;
    status_.mac = options.mac;
}

BridgeServer::~BridgeServer() {
    Stop();
}

// Everything that can fail in the bridge's setup happens before the thread is launched, so the
// caller gets the exception and no thread is left behind. The flags are set before the launch too,
// because Run reads the stop flag in its first round.
void BridgeServer::Start() {
    auto address = net::ParseIpv4(options_.listen_host);
    if (!address || !net::IsLoopback(*address)) {
        throw SimulatorError("listen address '" + options_.listen_host +
                             "' is not a loopback address (127.0.0.0/8)");
    }
    try {
        listener_ = net::ListenTcp(*address, options_.port);
        // Asked of the socket rather than taken from the options, since port 0 lets the system
        // pick one.
        port_ = net::LocalPort(listener_);
        waker_ = std::make_unique<net::Waker>();
    } catch (const net::NetError& error) {
        // A port that cannot be bound is the simulator's error to its users.
        listener_.Close();
        throw SimulatorError(error.what());
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        running_ = true;
    }
    thread_ = std::thread([this] { Run(); });
    thread_id_ = thread_.get_id();
}

// The stop flag is set under the mutex, which must be free again before the join, because Run
// takes it to see the flag. Connections and listener are torn down only after the join, when no
// poll can still be using their sockets. A call on a stopped bridge returns at once.
void BridgeServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
    }
    WakeIo();
    thread_.join();
    thread_id_ = std::thread::id{};
    std::lock_guard lock(mutex_);
    connections_.clear();
    listener_.Close();
    running_ = false;
    port_ = 0;
    counter_->Set(0);
}

// Many calls in a row cost a single wake-up: only the one that turns the flag from false to true
// touches the waker, and Run clears the flag at the top of its round. Before Start has made a
// waker only the flag is set, which Run's first round clears.
void BridgeServer::WakeIo() {
    if (!wake_pending_.exchange(true) && waker_) {
        waker_->Wake();
    }
}

// Must be called without the mutex held: the log callback may ask for the client list, which needs
// the same mutex.
void BridgeServer::LogAll(std::vector<std::string>& lines) {
    for (std::string& line : lines) {
        logger_->Log(std::move(line));
    }
    lines.clear();
}

void BridgeServer::Run() {
    SetCurrentThreadName("sim-bridge-io");
    std::vector<std::string> log;
    std::vector<net::PollEntry> entries;
    std::vector<Connection*> polled;
    for (;;) {
        // Cleared before the state is looked at, so a wake-up after this point is seen.
        wake_pending_ = false;
        entries.clear();
        polled.clear();
        // The listener is entry 0 and the waker entry 1, so the connection in polled[i] belongs to
        // entry i + 2. The indexes used after the poll rely on this order.
        entries.push_back({listener_.Native(), true, false});
        entries.push_back({waker_->Native(), true, false});
        // Collects the earliest moment at which some connection needs attention without any socket
        // activity: the end of a holdback, of a closing grace period or of the time allowed for
        // opening a bus.
        std::optional<Clock::time_point> deadline;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            const Clock::time_point now = Clock::now();
            for (auto& [id, connection] : connections_) {
                Connection& c = *connection;
                // When the holdback is over, the frames kept aside become one ordinary chunk.
                // Their bytes were counted in queued_bytes when they were held, so the count stays
                // as it is.
                if (c.hold_until) {
                    if (*c.hold_until <= now) {
                        c.hold_until.reset();
                        if (!c.held.empty()) {
                            c.out.push_back(Chunk{std::move(c.held), false});
                            c.held.clear();
                        }
                    } else if (!deadline || *c.hold_until < *deadline) {
                        deadline = c.hold_until;
                    }
                }
                if (c.close_deadline && (!deadline || *c.close_deadline < *deadline)) {
                    deadline = c.close_deadline;
                }
                // A client that has opened the bus has met its deadline for good; clearing it
                // keeps the poll from waking up for nothing.
                if (c.open_deadline && c.session.BusOpen()) {
                    c.open_deadline.reset();
                }
                if (c.open_deadline && !c.closing && !c.drop &&
                    (!deadline || *c.open_deadline < *deadline)) {
                    deadline = c.open_deadline;
                }
                // Read interest ends once a connection is closing, as its unread input would
                // otherwise make every poll return at once. Write interest is set only while
                // output waits, because an idle socket is nearly always writable.
                entries.push_back({c.socket.Native(), !c.closing && !c.drop, !c.out.empty()});
                polled.push_back(&c);
            }
        }
        // With no deadline the poll waits for socket activity or the waker. Otherwise the rest is
        // rounded up, so that the loop does not wake just before the deadline and spin: 99.2 ms
        // become 100 ms. The minimum of 1 ms also covers a deadline that has already passed, where
        // the difference would be negative.
        std::chrono::milliseconds timeout(-1);
        if (deadline) {
            timeout =
                std::max(std::chrono::milliseconds(1),
                         std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
        }
        if (!net::Poll(entries, timeout)) {
            log.push_back("bridge: poll failed; stopping the I/O loop");
            LogAll(log);
            break;
        }
        if (entries[1].readable) {
            waker_->Drain();
        }
        if (entries[0].readable) {
            AcceptAll(log);
        }
        // Connections are only ever removed on this thread (CloseFinished), so the
        // pointers taken above stay valid until then.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const net::PollEntry& entry = entries[i + 2];
            if (entry.readable) {
                ReadFrom(*polled[i], log);
            }
            if (entry.writable || entry.failed) {
                std::lock_guard lock(mutex_);
                WriteTo(*polled[i]);
            }
        }
        {
            // Replies and frames that the reads above produced (frames delivered on this
            // thread, to any connection) go out at once, one send per connection.
            std::lock_guard lock(mutex_);
            for (auto& [id, connection] : connections_) {
                if (!connection->out.empty() && !connection->drop) {
                    WriteTo(*connection);
                }
            }
        }
        // Runs before CloseFinished so that an idle client with nothing queued is closed in the
        // same round.
        CloseIdle(log);
        CloseFinished(log);
        LogAll(log);
    }
}

// Takes every waiting connection, until Accept has no more to give. New connections are not in
// this round's poll list; they are polled from the next round on.
void BridgeServer::AcceptAll(std::vector<std::string>& log) {
    for (;;) {
        std::string peer;
        auto socket = net::Accept(listener_, peer);
        if (!socket) {
            return;
        }
        net::SetNonBlocking(*socket);
        net::SetNoDelay(*socket);
        std::lock_guard lock(mutex_);
        if (connections_.size() >= kMaxConnections) {
            log.push_back("bridge: refused connection from " + peer + ": " +
                          std::to_string(kMaxConnections) + " clients already connected");
            continue;  // the socket closes here
        }
        const std::uint64_t id = counter_->NextId();
        auto connection =
            std::make_unique<Connection>(id, std::move(*socket), peer, options_.bus_name, *this);
        if (options_.bus_open_timeout.count() > 0) {
            connection->open_deadline = Clock::now() + options_.bus_open_timeout;
        }
        // The greeting is queued and tried before the mutex is released, so no bus frame can get
        // ahead of it. What the socket does not take stays queued, and a failed write marks the
        // connection for CloseFinished like any other.
        QueueReply(*connection, "< hi >", log);
        WriteTo(*connection);
        connections_.emplace(id, std::move(connection));
        counter_->Set(connections_.size());
        log.push_back(Describe(id, peer) + " connected");
    }
}

// Reserves room for output: on true the bytes are already added to queued_bytes, so the caller
// must queue exactly that many. Reaching the limit is allowed, passing it is not: with 1048500
// bytes queued and a limit of 1048576, 76 more fit and 77 get the client dropped. The mutex must
// be held.
bool BridgeServer::FitsOutputLimit(Connection& c, std::size_t bytes,
                                   std::vector<std::string>& log) {
    if (c.drop) {
        return false;
    }
    if (c.queued_bytes + bytes <= options_.client_output_limit) {
        c.queued_bytes += bytes;
        return true;
    }
    c.drop = true;
    c.close_reason = "too slow: " + std::to_string(c.queued_bytes + bytes) +
                     " bytes unsent, over the limit of " +
                     std::to_string(options_.client_output_limit);
    log.push_back(Describe(c.id, c.peer) + " is " + c.close_reason + "; disconnecting");
    // Nothing of it will be written: give the memory back now, not when the connection is
    // closed at the end of the I/O round.
    std::deque<Chunk>().swap(c.out);
    std::string().swap(c.held);
    std::string().swap(c.spare);
    c.front_sent = 0;
    c.queued_bytes = 0;
    c.hold_until.reset();
    return false;
}

// The chunk is marked as standing alone, so frames queued later are not joined to it and it is
// handed to the socket in a send of its own. Replies are not subject to the holdback.
void BridgeServer::QueueReply(Connection& c, std::string reply, std::vector<std::string>& log) {
    if (FitsOutputLimit(c, reply.size(), log)) {
        c.out.push_back(Chunk{std::move(reply), true});
    }
}

void BridgeServer::QueueFrames(Connection& c, std::string_view text,
                               std::vector<std::string>& log) {
    if (!FitsOutputLimit(c, text.size(), log)) {
        return;
    }
    // Text goes to the held buffer during a holdback, else onto the last chunk if that holds
    // frames and is below the size limit, else into a new chunk. Order is kept in each case, as
    // only the newest chunk is extended.
    if (c.hold_until) {
        c.held += text;
    } else if (!c.out.empty() && !c.out.back().alone && c.out.back().data.size() < kMaxCoalesced) {
        c.out.back().data += text;
    } else {
        // A buffer written out earlier, with its capacity: no allocation per poll round.
        std::string data = std::move(c.spare);
        c.spare = std::string();
        data.assign(text);
        c.out.push_back(Chunk{std::move(data), false});
    }
}

void BridgeServer::CountRefused(Connection& c, std::size_t count, std::vector<std::string>& log) {
    c.frames_refused += count;
    if (!options_.report_error_frames || !c.session.ReceivesFrames() || c.drop || c.closing) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (c.refusal_told && now - *c.refusal_told < kRefusalNoticeInterval) {
        return;
    }
    c.refusal_told = now;
    {
        std::lock_guard status_lock(status_mutex_);
        status_.last_error = static_cast<std::int32_t>(kControllerProblemClass);
    }
    QueueFrames(c,
                ErrorFrameMessage(kControllerProblemClass,
                                  FormatTimestamp(std::chrono::system_clock::now())),
                log);
}

// Starts an orderly end: nothing more is read from the client or queued for it as frames, but
// output already queued still goes out. CloseFinished erases it once the queue is empty or the
// grace period is over. The first reason given stays, and the mutex must be held.
void BridgeServer::BeginClosing(Connection& c, const std::string& reason) {
    if (c.closing || c.drop) {
        return;
    }
    c.closing = true;
    c.close_deadline = Clock::now() + kCloseGrace;
    c.close_reason = reason;
    // Frames held back for a client that is leaving are of no use to it.
    c.queued_bytes -= c.held.size();
    c.held.clear();
    c.hold_until.reset();
}

void BridgeServer::ReadFrom(Connection& c, std::vector<std::string>& log) {
    if (c.drop || c.closing) {
        return;
    }
    std::uint8_t buffer[kReadBuffer];
    net::IoResult result = net::Receive(c.socket, buffer);
    if (result.would_block) {
        return;
    }
    // Scratch of this (the I/O) thread, reused: the steady path allocates nothing.
    std::vector<CanFrame>& frames = read_frames_;
    frames.clear();
    std::optional<std::int32_t> restart_code;
    std::unique_lock lock(mutex_);
    if (result.closed) {
        c.drop = true;
        c.close_reason = result.error.empty() ? "closed by the client" : result.error;
        return;
    }
    if (!c.reader.Feed(std::string_view(reinterpret_cast<const char*>(buffer), result.bytes))) {
        c.drop = true;
        c.close_reason = "sent a message longer than the protocol allows";
        return;
    }
    // The messages in order. A fault command interrupts the run: what was sent before it
    // goes onto the bus first, then the fault is carried out without the lock (it acts on
    // the nodes and the bus, and logs), then its answer is queued and the run goes on.
    // A client dropped for not reading its replies gets nothing more served.
    for (;;) {
        std::optional<Fault> fault;
        while (!c.closing && !c.drop) {
            std::string& message = read_message_;
            if (!c.reader.NextInto(message)) {
                break;
            }
            SessionOutput& output = read_output_;
            output.replies.clear();
            output.frames.clear();
            output.log_lines.clear();
            output.fault.reset();
            output.close_connection = false;
            output.entered_raw_mode = false;
            output.restart = false;
            output.restart_code = 0;
            c.session.Handle(message, output);
            for (std::string& reply : output.replies) {
                QueueReply(c, std::move(reply), log);
            }
            for (std::string& line : output.log_lines) {
                log.push_back(Describe(c.id, c.peer) + ": " + line);
            }
            frames.insert(frames.end(), output.frames.begin(), output.frames.end());
            if (output.entered_raw_mode && options_.rawmode_holdback.count() > 0) {
                c.hold_until = Clock::now() + options_.rawmode_holdback;
            }
            if (output.close_connection) {
                BeginClosing(c, "bus could not be opened");
            }
            if (output.restart) {
                restart_code = output.restart_code;
                break;  // the bridge restarts: nothing after this command is served
            }
            if (output.fault) {
                fault = std::move(output.fault);
                break;
            }
        }
        lock.unlock();
        Submit(c, frames, log);
        if (!fault) {
            break;
        }
        log.push_back(Describe(c.id, c.peer) + ": fault " + ToString(*fault));
        std::string refusal =
            fault_handler_ ? fault_handler_(*fault) : std::string("faults are not available");
        lock.lock();
        if (refusal.empty()) {
            QueueReply(c, "< ok >", log);
        } else {
            log.push_back(Describe(c.id, c.peer) + ": " + refusal);
            QueueReply(c, ErrorReply(refusal), log);
        }
    }
    if (restart_code) {
        Restart(*restart_code, log);
        if (*restart_code == 2) {
            ApplyBaudIndex(log);
        }
    }
}

void BridgeServer::Submit(Connection& c, std::vector<CanFrame>& frames,
                          std::vector<std::string>& log) {
    if (frames.empty()) {
        return;
    }
    std::vector<BusItem>& items = read_items_;
    items.resize(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        items[i].frame = frames[i];
        items[i].source = FrameSource{FrameSource::Kind::kClient, c.id};
    }
    frames.clear();
    // Usually delivered right here, on this thread: the node's answers are queued for
    // the client before Run writes, and go out with one send. The bus logs refused
    // frames itself.
    if (const std::size_t refused = bus_->SubmitAndDeliver(items); refused > 0) {
        std::lock_guard lock(mutex_);
        CountRefused(c, refused, log);
    }
}

// Turns the stored index into a bit rate for the bus; an index that has no rate leaves the bus as
// it was. For example, index 2 on an untimed bus sets 500000 bit/s and logs that it was untimed.
void BridgeServer::ApplyBaudIndex(std::vector<std::string>& log) {
    const std::uint32_t index = Status().baud;
    const std::uint32_t current = bus_->BitRate();
    const std::string now_rate =
        current > 0 ? std::to_string(current) + " bit/s" : std::string("untimed");
    const auto bit_rate = BitRateOfBaudIndex(index);
    if (!bit_rate) {
        log.push_back("bridge: baud-rate index " + std::to_string(index) +
                      " is not in the bit-rate table; the bus stays " + now_rate);
        return;
    }
    bus_->SetBitRate(*bit_rate);
    log.push_back("bridge: baud-rate index " + std::to_string(index) + ": the bus runs at " +
                  std::to_string(*bit_rate) + " bit/s (was " + now_rate + ")");
}

void BridgeServer::Restart(std::int32_t reset_code, std::vector<std::string>& log) {
    {
        std::lock_guard lock(status_mutex_);
        status_.reset_code = reset_code;
        ++status_.restarts;
    }
    // A restart initialises the controller: a bus-off ends with it (nobody is left to be
    // told: every connection closes).
    if (bus_->SetBusOff(false)) {
        log.push_back("bridge: the restart ends the bus-off");
    }
    std::lock_guard lock(mutex_);
    log.push_back("bridge: restarting (reset code " + std::to_string(reset_code) + "), closing " +
                  std::to_string(connections_.size()) + " connections");
    for (auto& [id, connection] : connections_) {
        BeginClosing(*connection, "bridge restart");
    }
}

// Writes queued chunks in order until the queue is empty or the socket takes no more; the mutex
// must be held. front_sent remembers how much of the first chunk is gone: if 3000 of 5000 bytes
// were taken, the next call goes on at byte 3000.
void BridgeServer::WriteTo(Connection& c) {
    while (!c.out.empty() && !c.drop) {
        Chunk& chunk = c.out.front();
        const std::size_t remaining = chunk.data.size() - c.front_sent;
        net::IoResult result = net::Send(
            c.socket,
            std::span(reinterpret_cast<const std::uint8_t*>(chunk.data.data()) + c.front_sent,
                      remaining));
        if (result.closed) {
            c.drop = true;
            c.close_reason = "write failed: " + result.error;
            return;
        }
        if (result.would_block) {
            return;
        }
        c.front_sent += result.bytes;
        c.queued_bytes -= result.bytes;
        if (c.front_sent < chunk.data.size()) {
            return;  // the socket buffer is full
        }
        // Only frame buffers of up to 128 KiB capacity are kept for reuse, which bounds the memory
        // an idle connection holds on to.
        if (!chunk.alone && chunk.data.capacity() <= 2 * kMaxCoalesced) {
            c.spare = std::move(chunk.data);
            c.spare.clear();
        }
        c.out.pop_front();
        c.front_sent = 0;
    }
}

void BridgeServer::CloseIdle(std::vector<std::string>& log) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto& [id, connection] : connections_) {
        Connection& c = *connection;
        // The session is asked again because the bus may have been opened by a read in this round,
        // after Run looked at the deadline.
        if (!c.open_deadline || *c.open_deadline > now || c.session.BusOpen() || c.closing ||
            c.drop) {
            continue;
        }
        c.open_deadline.reset();
        const std::string limit = std::to_string(options_.bus_open_timeout.count()) + " ms";
        log.push_back(Describe(c.id, c.peer) + " has not opened a bus within " + limit +
                      "; disconnecting");
        // Orderly: what is queued still goes out, then FIN (CloseFinished, below).
        BeginClosing(c, "no bus opened within " + limit);
    }
}

// Erases connections that are dropped, that have finished closing, or whose grace period has run
// out. Dropped ones go at once, without the orderly shutdown; a closing client that does not read
// its output is erased after about two seconds.
void BridgeServer::CloseFinished(std::vector<std::string>& log) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    bool changed = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = *it->second;
        const bool flushed = c.closing && c.out.empty();
        const bool overdue = c.close_deadline && *c.close_deadline <= now;
        if (!c.drop && !flushed && !overdue) {
            ++it;
            continue;
        }
        if (!c.drop) {
            // Orderly: read what the client still sent, then FIN, so that the last reply
            // is not destroyed by a reset.
            std::uint8_t scratch[512];
            // At most 64 reads of 512 bytes, 32 KiB in all, so a client that keeps sending cannot
            // hold up the I/O thread.
            for (int i = 0; i < 64 && net::Receive(c.socket, scratch).bytes > 0; ++i) {
            }
            net::ShutdownSend(c.socket);
        }
        log.push_back(Describe(c.id, c.peer) + " disconnected: " + c.close_reason);
        it = connections_.erase(it);
        changed = true;
    }
    if (changed) {
        counter_->Set(connections_.size());
    }
}

// Runs on the bus's delivering thread, which can be the I/O thread during ReadFrom. The time stamp
// and text buffers are used here without a lock, so calls must not overlap. The text is built once
// and then queued for every client that wants it.
void BridgeServer::Deliver(const BusItem& item, std::chrono::system_clock::time_point timestamp) {
    // The error class is recorded even when error reports are not passed on to clients, so the
    // bridge status still shows it.
    if (item.error_report) {
        std::lock_guard lock(status_mutex_);
        status_.last_error = static_cast<std::int32_t>(item.error_class);
    }
    if (item.error_report && !options_.report_error_frames) {
        return;
    }
    // Frames delivered in a row share their time stamp: format it once.
    if (timestamp != stamp_time_ || stamp_.empty()) {
        stamp_time_ = timestamp;
        stamp_.clear();
        AppendTimestamp(stamp_, timestamp);
    }
    std::string& text = delivery_text_;
    text.clear();
    if (item.error_report) {
        text = ErrorFrameMessage(item.error_class, stamp_);
    } else if (item.frame.remote) {
        text = RtrMessage(item.frame, stamp_);
    } else {
        AppendFrameMessage(text, item.frame, stamp_);
    }
    std::vector<std::string> log;
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, connection] : connections_) {
            Connection& c = *connection;
            if (c.drop || c.closing) {
                continue;
            }
            // The id names a client only if the source is one, so kind and id are both compared.
            if (item.source.kind == FrameSource::Kind::kClient && item.source.id == c.id) {
                continue;  // a sender does not receive its own frames
            }
            // An error report is treated as an ordinary frame for this choice, whatever its
            // frame's remote flag says.
            const bool wanted = item.frame.remote && !item.error_report
                                    ? c.session.ReceivesRemoteFrames()
                                    : c.session.ReceivesFrames();
            if (wanted) {
                QueueFrames(c, text, log);
                // Set even if QueueFrames has just dropped the client for being too slow: the I/O
                // thread must then wake up to erase it.
                queued = true;
            }
        }
    }
    // On the I/O thread itself (a delivery from ReadFrom) Run writes after the reads.
    if (queued && !OnIoThread()) {
        WakeIo();
    }
    LogAll(log);
}

// Only marks the connections, because the I/O thread may be holding pointers to them; it erases
// them after the wake-up. Output still queued is discarded, unlike with BeginClosing.
void BridgeServer::DropAll(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, connection] : connections_) {
            if (!connection->drop) {
                connection->drop = true;
                connection->close_reason = reason;
            }
        }
    }
    WakeIo();
}

// Returns false for an unknown client and for one already marked. A client that is closing in an
// orderly way can still be dropped, which cuts that short and replaces its reason.
bool BridgeServer::Drop(std::uint64_t client_id, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        auto found = connections_.find(client_id);
        if (found == connections_.end() || found->second->drop) {
            return false;
        }
        found->second->drop = true;
        found->second->close_reason = reason;
    }
    WakeIo();
    return true;
}

std::vector<ClientInfo> BridgeServer::Clients() const {
    std::lock_guard lock(mutex_);
    std::vector<ClientInfo> clients;
    for (const auto& [id, connection] : connections_) {
        ClientInfo info;
        info.id = id;
        info.peer = connection->peer;
        info.bus_open = connection->session.BusOpen();
        info.raw_mode = connection->session.Mode() == SessionMode::kRaw;
        info.extensions = connection->session.Extensions();
        info.frames_refused = connection->frames_refused;
        clients.push_back(std::move(info));
    }
    return clients;
}

BridgeStatus BridgeServer::Status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

// Changes only the stored settings. The bus takes on the new rate when ReadFrom handles a restart
// with code 2 and calls ApplyBaudIndex.
void BridgeServer::StoreConfig(std::uint8_t node_id, std::uint32_t baud) {
    std::lock_guard lock(status_mutex_);
    status_.node_id = node_id;
    status_.baud = baud;
}

void BridgeServer::StoreBaudIndex(std::uint32_t index) {
    std::lock_guard lock(status_mutex_);
    status_.baud = index;
}

// Both addresses change under one lock, so Status cannot return a new IP address with an old MAC
// address. The listening socket stays where Start bound it.
void BridgeServer::StoreAddress(const std::array<std::uint8_t, 4>& ip,
                                const std::array<std::uint8_t, 6>& mac) {
    std::lock_guard lock(status_mutex_);
    status_.ip = ip;
    status_.mac = mac;
}

}  // namespace tavikcan::sim
