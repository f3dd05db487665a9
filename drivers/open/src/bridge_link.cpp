#include "bridge_link.h"

#include <thread>
#include <vector>

#include "tavikcan/net/tcp.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver {

namespace {

using Clock = std::chrono::steady_clock;

// How often the reader looks at its stop flag while the bridge is quiet.
constexpr std::chrono::milliseconds kReaderPoll{100};

// Any status other than success or time-out counts as a lost connection.
std::int32_t FromIo(net::IoStatus status) {
    switch (status) {
        case net::IoStatus::kOk:
            return TAVIKCAN_RESULT_SUCCESS;
        case net::IoStatus::kTimeout:
            return TAVIKCAN_RESULT_TIMEOUT;
        default:
            return TAVIKCAN_RESULT_CONNECTION_LOST;
    }
}

// The reply must be exactly one token: "ok" followed by anything else does not count.
bool IsOk(const protocol::Tokens& reply) {
    return reply.size() == 1 && reply[0] == "ok";
}

}  // namespace

// Room for a whole block-transfer sub-block (127 frames of about 48 bytes), so that it
// usually arrives in one read.
BridgeLink::BridgeLink(LinkSink& sink) : sink_(sink), buffer_(16384), leadPoll_(2) {}

BridgeLink::~BridgeLink() {
    Close();
}

std::int32_t BridgeLink::Open(const BridgeEndpoint& endpoint, std::chrono::milliseconds timeout,
                              LinkSink& sink, std::shared_ptr<BridgeLink>& link) {
    if (!net::StartSockets()) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;
    }
    std::shared_ptr<BridgeLink> opened;
    try {
        opened.reset(new BridgeLink(sink));
    } catch (const net::NetError&) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;  // no wake-up socket
    }
    switch (net::ConnectTcp(net::Ipv4FromHostOrder(endpoint.address), endpoint.port, timeout,
                            opened->socket_)) {
        case net::IoStatus::kOk:
            break;
        case net::IoStatus::kTimeout:
            return TAVIKCAN_RESULT_TIMEOUT;
        default:
            return TAVIKCAN_RESULT_CONNECT_FAILED;
    }
    opened->leadPoll_[0].socket = opened->socket_.Native();
    opened->leadPoll_[0].want_read = true;
    opened->leadPoll_[1].socket = opened->waker_.Native();
    opened->leadPoll_[1].want_read = true;
    // The greeting comes unasked: arm the reply slot before the reader can see it.
    opened->Arm();
    BridgeLink* raw = opened.get();
    if (!opened->reader_.Start("TavikCAN rx", [raw] { raw->ReadLoop(); })) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;
    }
    protocol::Tokens reply;
    // A bridge that closes the connection during the handshake has refused us.
    auto refusedIfLost = [](std::int32_t result) {
        return result == TAVIKCAN_RESULT_CONNECTION_LOST ? TAVIKCAN_RESULT_REFUSED_BY_BRIDGE
                                                         : result;
    };
    std::int32_t result = opened->AwaitReply(Clock::now() + timeout, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return refusedIfLost(result);
    }
    if (reply.size() != 1 || reply[0] != "hi") {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    result = opened->Command("< open " + endpoint.bus + " >", timeout, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return refusedIfLost(result);
    }
    if (!IsOk(reply)) {
        return !reply.empty() && reply[0] == "error" ? TAVIKCAN_RESULT_REFUSED_BY_BRIDGE
                                                     : TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    result = opened->Command("< rawmode >", timeout, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return refusedIfLost(result);
    }
    if (!IsOk(reply)) {
        return !reply.empty() && reply[0] == "error" ? TAVIKCAN_RESULT_REFUSED_BY_BRIDGE
                                                     : TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    // A stock daemon answers `< error unknown command >` and goes on in raw mode.
    result = opened->Command("< extensions >", timeout, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return refusedIfLost(result);
    }
    if (IsOk(reply)) {
        opened->extensions_ = true;
    } else if (reply.empty() || reply[0] != "error") {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    link = std::move(opened);
    return TAVIKCAN_RESULT_SUCCESS;
}

void BridgeLink::Close() {
    std::lock_guard<std::mutex> closing(closeMutex_);
    stopping_.store(true);
    down_.store(true);
    net::ShutdownBoth(socket_);
    waker_.Wake();
    Unpark();
    {
        std::lock_guard<std::mutex> lock(replyMutex_);
        replyCv_.notify_all();
    }
    const bool onReader = reader_.IsCurrentThread();
    reader_.Join();
    if (onReader) {
        return;
    }
    // A leader sees the link down as soon as its poll returns (the shutdown and the
    // wake-up end it) and gives the reading back; then nobody may read again, and the
    // socket can go.
    for (;;) {
        int expected = kFree;
        if (role_.compare_exchange_strong(expected, kClosedRole) || expected == kClosedRole) {
            break;
        }
        std::this_thread::yield();
    }
    socket_.Close();
}

bool BridgeLink::IsUp() const {
    return !down_.load();
}

// Meaningful only once down_ is set: lost_ is set by GoDown alone, so a link ended by Close alone
// reports not connected.
std::int32_t BridgeLink::DownResult() const {
    return lost_.load() ? TAVIKCAN_RESULT_CONNECTION_LOST : TAVIKCAN_RESULT_NOT_CONNECTED;
}

void BridgeLink::GoDown() {
    if (stopping_.load()) {
        return;
    }
    // Lost before down: a thread that sees the link down reads DownResult next, and must
    // find it lost then, not "not connected" (which only a local Close gives).
    lost_.store(true);
    bool wasDown = down_.exchange(true);
    net::ShutdownBoth(socket_);
    // Whoever reads or waits to read sees the link down now.
    waker_.Wake();
    Unpark();
    {
        std::lock_guard<std::mutex> lock(replyMutex_);
        replyCv_.notify_all();
    }
    if (!wasDown) {
        sink_.OnLinkDown();
    }
}

void BridgeLink::ReadLoop() {
    std::vector<net::PollEntry> poll(1);
    poll[0].socket = socket_.Native();
    poll[0].want_read = true;
    while (!stopping_.load() && !down_.load()) {
        if (role_.load() == kHostRole) {
            // A transfer reads; sitting in poll beside it would only wake this thread
            // for data that the transfer takes.
            Park();
            continue;
        }
        if (!net::Poll(poll, kReaderPoll)) {
            break;
        }
        if (!poll[0].readable) {
            continue;
        }
        int expected = kFree;
        if (!role_.compare_exchange_strong(expected, kReaderRole)) {
            continue;  // a transfer took the reading meanwhile, and this data with it
        }
        const bool up = ReadAvailable();
        role_.store(kFree);
        if (!up) {
            break;
        }
    }
    GoDown();
}

void BridgeLink::Park() {
    std::unique_lock<std::mutex> lock(parkMutex_);
    parkCv_.wait_for(lock, kParkCheck,
                     [this] { return unpark_ || stopping_.load() || down_.load(); });
    unpark_ = false;
}

void BridgeLink::Unpark() {
    {
        std::lock_guard<std::mutex> lock(parkMutex_);
        unpark_ = true;
    }
    parkCv_.notify_one();
}

bool BridgeLink::ReadAvailable() {
    std::size_t received = 0;
    const net::IoStatus status =
        net::ReceiveFor(socket_, buffer_, received, std::chrono::milliseconds(0));
    if (status == net::IoStatus::kTimeout) {
        return true;  // a wake-up without data
    }
    if (status != net::IoStatus::kOk || !messages_.Append(buffer_.data(), received)) {
        GoDown();
        return false;
    }
    while (auto body = messages_.NextBody()) {
        // Frames are nearly all the traffic: they are decoded in place, in one pass
        // over the buffer, and collected; only the rare other messages pay for token
        // strings. A malformed frame is dropped.
        switch (protocol::ParseFrameBody(*body, pending_[pendingCount_])) {
            case protocol::FrameBody::kFrame:
                if (++pendingCount_ == pending_.size()) {
                    DeliverFrames();
                }
                continue;
            case protocol::FrameBody::kMalformed:
                continue;
            case protocol::FrameBody::kNotFrame:
                break;
        }
        DeliverFrames();
        Dispatch(protocol::Tokenize(*body));
    }
    DeliverFrames();
    if (messages_.Broken()) {
        GoDown();
        return false;
    }
    return true;
}

bool BridgeLink::TryLead() {
    int expected = kFree;
    return role_.compare_exchange_strong(expected, kHostRole);
}

bool BridgeLink::ReadFor(std::chrono::milliseconds timeout) {
    if (down_.load()) {
        return false;
    }
    if (!net::Poll(leadPoll_, timeout)) {
        GoDown();
        return false;
    }
    if (leadPoll_[1].readable) {
        waker_.Drain();
    }
    if (leadPoll_[0].readable) {
        return ReadAvailable();
    }
    return !down_.load();
}

void BridgeLink::EndLead() {
    role_.store(kFree);
    // Somebody still waits for a read (a command reply, another node's answer): the
    // reader thread takes over now. Checked after the store, as Waiting checks the
    // reading after counting itself: one of the two sees the other.
    if (waiters_.load() > 0) {
        Unpark();
    }
}

bool BridgeLink::ReaderIsReading() const {
    return role_.load() == kReaderRole;
}

bool BridgeLink::HostLeads() const {
    return role_.load() == kHostRole;
}

void BridgeLink::WakeLeader() {
    waker_.Wake();
}

BridgeLink::Waiting::Waiting(BridgeLink& link) : link_(link) {
    link_.waiters_.fetch_add(1);
    // Unless a transfer reads (and hands back to the reader thread when it ends), the
    // reader thread may still be parked from an earlier lead: it reads from now on.
    if (link_.role_.load() != kHostRole) {
        link_.Unpark();
    }
}

BridgeLink::Waiting::~Waiting() {
    link_.waiters_.fetch_sub(1);
}

void BridgeLink::DeliverFrames() {
    if (pendingCount_ > 0) {
        const std::size_t count = pendingCount_;
        pendingCount_ = 0;
        sink_.OnFrames(pending_.data(), count);
    }
}

void BridgeLink::Dispatch(protocol::Tokens&& tokens) {
    switch (protocol::Classify(tokens)) {
        case protocol::MessageKind::kFrame:
            if (auto frame = protocol::ParseFrame(tokens)) {
                sink_.OnFrames(&*frame, 1);
            }
            return;
        case protocol::MessageKind::kRemote:
            if (auto frame = protocol::ParseRemote(tokens)) {
                sink_.OnFrames(&*frame, 1);
            }
            return;
        case protocol::MessageKind::kBusError:
            if (auto errorClass = protocol::ParseBusErrorClass(tokens)) {
                sink_.OnBusError(*errorClass, protocol::BusErrorMicros(tokens));
            }
            return;
        case protocol::MessageKind::kReply:
            break;
    }
    std::lock_guard<std::mutex> lock(replyMutex_);
    // A reply nobody waits for is stale (or unasked, like `< stat >`): drop it.
    if (awaiting_ && !reply_) {
        reply_ = std::move(tokens);
        replyCv_.notify_all();
    }
}

void BridgeLink::Arm() {
    std::lock_guard<std::mutex> lock(replyMutex_);
    reply_.reset();
    awaiting_ = true;
}

std::int32_t BridgeLink::AwaitReply(Clock::time_point deadline, protocol::Tokens& reply) {
    const Waiting waiting(*this);
    std::unique_lock<std::mutex> lock(replyMutex_);
    replyCv_.wait_until(lock, deadline, [this] { return reply_.has_value() || down_.load(); });
    awaiting_ = false;
    if (reply_) {
        reply = std::move(*reply_);
        reply_.reset();
        return TAVIKCAN_RESULT_SUCCESS;
    }
    if (down_.load()) {
        return DownResult();
    }
    lock.unlock();
    GoDown();
    return TAVIKCAN_RESULT_TIMEOUT;
}

std::int32_t BridgeLink::Send(const std::string& text, const CanFrame* frames, std::size_t count,
                              std::chrono::milliseconds timeout) {
    if (down_.load()) {
        return DownResult();
    }
    net::IoStatus status;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (count > 0) {
            sink_.OnSending(frames, count);
        }
        status = net::SendAll(socket_, text, timeout);
    }
    if (status != net::IoStatus::kOk) {
        // A partly written message would corrupt the stream for every later one.
        GoDown();
        return down_.load() && !lost_.load() ? TAVIKCAN_RESULT_NOT_CONNECTED : FromIo(status);
    }
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t BridgeLink::SendFrame(const CanFrame& frame, std::chrono::milliseconds timeout) {
    return Send(protocol::FormatSend(frame), &frame, 1, timeout);
}

std::int32_t BridgeLink::SendFrames(const CanFrame* frames, std::size_t count,
                                    std::chrono::milliseconds timeout) {
    std::string text;
    // A `< send >` of 8 bytes is 37 characters; 40 leaves room for a 29-bit id.
    text.reserve(count * 40);
    for (std::size_t i = 0; i < count; ++i) {
        protocol::AppendSend(text, frames[i]);
    }
    return Send(text, frames, count, timeout);
}

std::int32_t BridgeLink::SendRemote(const CanFrame& frame, std::chrono::milliseconds timeout) {
    if (!extensions_) {
        return TAVIKCAN_RESULT_NOT_SUPPORTED;
    }
    CanFrame remote = frame;
    remote.remote = true;
    return Send(protocol::FormatSendRemote(remote), &remote, 1, timeout);
}

std::int32_t BridgeLink::Command(const std::string& text, std::chrono::milliseconds timeout,
                                 protocol::Tokens& reply) {
    // One deadline covers the wait for a turn and the wait for the reply: with 3000 ms, a caller
    // that queued for 1000 ms has 2000 ms left. Running out while queued leaves the link up, since
    // nothing was sent. The commandBusy_ flag, rather than a held mutex, is what lets the queueing
    // be timed.
    const auto deadline = Clock::now() + timeout;
    {
        std::unique_lock<std::mutex> lock(commandMutex_);
        if (!commandFree_.wait_until(lock, deadline, [this] { return !commandBusy_; })) {
            return TAVIKCAN_RESULT_TIMEOUT;
        }
        commandBusy_ = true;
    }
    std::int32_t result = RunCommand(text, timeout, deadline, reply);
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        commandBusy_ = false;
    }
    commandFree_.notify_one();
    return result;
}

std::int32_t BridgeLink::RunCommand(const std::string& text, std::chrono::milliseconds timeout,
                                    Clock::time_point deadline, protocol::Tokens& reply) {
    if (down_.load()) {
        return DownResult();
    }
    Arm();
    std::int32_t sent = Send(text, nullptr, 0, timeout);
    if (sent != TAVIKCAN_RESULT_SUCCESS) {
        std::lock_guard<std::mutex> lock(replyMutex_);
        awaiting_ = false;
        return sent;
    }
    return AwaitReply(deadline, reply);
}

}  // namespace tavikcan::open_driver
