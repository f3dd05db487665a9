// The socket layer over BSD sockets; socket_win32.cpp is its Winsock twin, line for line
// where the two APIs allow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tavikcan/net/poll.h"
#include "tavikcan/net/socket.h"
#include "tavikcan/net/tcp.h"
#include "tavikcan/net/udp.h"

namespace tavikcan::net {

namespace {

using Clock = std::chrono::steady_clock;

// POSIX lets the two codes differ, so both are tested. Either means that the call would have had
// to wait, not that the socket is broken.
bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Errors that mean the connection is gone; SendAll and ReceiveFor turn these into kClosed and
// other hard errors into kError. EPIPE is also what a send gets after our own ShutdownSend or
// ShutdownBoth.
bool IsConnectionLost(int error) {
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ESHUTDOWN;
}

// HostOrder and htonl together leave the bytes in memory as they stand in `address`, whatever the
// machine's byte order: {127, 0, 0, 1} becomes 0x7F000001 and is stored as 7F 00 00 01.
sockaddr_in MakeAddress(const Ipv4& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(HostOrder(address));
    return result;
}

Ipv4 AddressOf(const sockaddr_in& address) {
    return Ipv4FromHostOrder(ntohl(address.sin_addr.s_addr));
}

// Fits a remaining time into poll's int. Zero and below become 0, a look without waiting, because
// poll takes a negative number as "forever". Values past 0x7FFFFFFF ms (about 24.8 days) are
// capped, so that the narrowing cannot turn them into something else.
int ToPollTimeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        return 0;
    }
    return timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout.count());
}

// Waits for `events` (or an error or hang-up) up to `timeout`: 1 ready, 0 time-out,
// -1 error. Restarts after a signal with the time that is left.
int WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    // Fixed once, so that repeated signals cannot stretch the wait: with 100 ms asked for and a
    // signal after 30, the next poll gets about 70.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, events, 0};
        // The cast drops fractions of a millisecond: with 0.4 ms left, poll gets 0 and just looks
        // at the present state.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int rc = ::poll(&entry, 1, ToPollTimeout(left));
        // poll reports errors and hang-ups unasked, so "ready" may mean a broken socket; the
        // caller's next socket call finds out which it is.
        if (rc > 0) {
            return 1;
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// A new socket that no child process inherits; empty on failure (errno tells why).
Socket NewSocket(int type, int protocol) {
    // SOCK_CLOEXEC sets the flag in the same step as the creation. A separate fcntl would leave a
    // gap in which another thread's fork and exec could pass the descriptor on.
    return Socket(::socket(AF_INET, type | SOCK_CLOEXEC, protocol));
}

Socket NewSocketOrThrow(int type, int protocol) {
    Socket socket = NewSocket(type, protocol);
    if (!socket.Valid()) {
        throw NetError("cannot create a socket: " + ErrorText(LastError()));
    }
    return socket;
}

bool SetIntOption(const Socket& socket, int level, int name, int value) {
    return ::setsockopt(socket.Native(), level, name, &value, sizeof value) == 0;
}

// Port 0 lets the OS pick a free port; getsockname, as in LocalPort, tells which one afterwards.
bool Bind(const Socket& socket, const Ipv4& address, std::uint16_t port) {
    sockaddr_in local = MakeAddress(address, port);
    return ::bind(socket.Native(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

}  // namespace

bool StartSockets() {
    return true;
}

// Read it straight after the failed call: a later call, such as the close of a Socket that goes
// out of scope, may overwrite errno.
int LastError() {
    return errno;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// The socket held so far is closed before the other is taken over. Without the self test, a move
// onto itself would close the handle and leave the object empty.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.Release();
    }
    return *this;
}

// Gives up ownership without closing; whoever takes the handle must close it. Both move operations
// rely on this, so that the moved-from object's destructor has nothing to close.
NativeSocket Socket::Release() {
    NativeSocket native = native_;
    native_ = kInvalid;
    return native;
}

// Resetting the handle makes a second Close, or the destructor after it, do nothing. Otherwise it
// could close a descriptor number that the OS has meanwhile given to something else.
void Socket::Close() {
    if (Valid()) {
        ::close(native_);
        native_ = kInvalid;
    }
}

// F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
bool SetNonBlocking(const Socket& socket) {
    int flags = ::fcntl(socket.Native(), F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket.Native(), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Turns off Nagle's algorithm, so that a small send does not wait for the acknowledgement of an
// earlier one.
bool SetNoDelay(const Socket& socket) {
    return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Lets the OS probe an idle connection, so that a peer that vanished without a FIN shows up in
// time as a socket error.
bool SetKeepAlive(const Socket& socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

std::uint16_t LocalPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.Native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Pass a non-empty buffer, because a count of 0 is taken as the peer's orderly end. `closed` with
// an empty `error` is that orderly end; a hard error sets both. Interrupted calls are repeated
// here and do not reach the caller.
IoResult Receive(const Socket& socket, std::span<std::uint8_t> buffer) {
    IoResult result;
    for (;;) {
        ssize_t received = ::recv(socket.Native(), buffer.data(), buffer.size(), 0);
        if (received > 0) {
            result.bytes = static_cast<std::size_t>(received);
            return result;
        }
        if (received == 0) {
            result.closed = true;
            return result;
        }
        int error = LastError();
        if (error == EINTR) {
            continue;
        }
        if (IsWouldBlock(error)) {
            result.would_block = true;
        } else {
            result.closed = true;
            result.error = ErrorText(error);
        }
        return result;
    }
}

// The OS may take a part of `data`, and the caller goes on from `bytes`: 10,000 offered and 4,000
// taken leaves 6,000 to send. With would_block nothing was taken.
IoResult Send(const Socket& socket, std::span<const std::uint8_t> data) {
    IoResult result;
    for (;;) {
        // A vanished peer is an error result, not SIGPIPE.
        ssize_t sent = ::send(socket.Native(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            result.bytes = static_cast<std::size_t>(sent);
            return result;
        }
        int error = LastError();
        if (error == EINTR) {
            continue;
        }
        if (IsWouldBlock(error)) {
            result.would_block = true;
        } else {
            result.closed = true;
            result.error = ErrorText(error);
        }
        return result;
    }
}

IoStatus SendAll(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout) {
    if (!socket.Valid()) {
        return IoStatus::kClosed;
    }
    // One deadline for the whole of `data`, not one per piece. It is looked at when the socket has
    // no room, so a zero time-out still sends what fits at once.
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        ssize_t sent = ::send(socket.Native(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A send that returns 0 sets no errno, so 0 stands in for a possibly stale value; it
        // matches none of the tests below and ends as kError.
        int error = sent < 0 ? LastError() : 0;
        if (error == EINTR) {
            continue;
        }
        if (IsWouldBlock(error)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            int ready = left.count() > 0 ? WaitFor(socket.Native(), POLLOUT, left) : 0;
            if (ready == 0) {
                return IoStatus::kTimeout;
            }
            if (ready < 0) {
                return IoStatus::kError;
            }
            continue;
        }
        return IsConnectionLost(error) ? IoStatus::kClosed : IoStatus::kError;
    }
    return IoStatus::kOk;
}

// On a valid socket the first recv comes before any wait, so the socket must be non-blocking or
// `timeout` has no effect. With a zero time-out and nothing there, the result is kTimeout after
// one look.
IoStatus ReceiveFor(const Socket& socket, std::span<char> buffer, std::size_t& received,
                    std::chrono::milliseconds timeout) {
    received = 0;
    if (!socket.Valid()) {
        return IoStatus::kClosed;
    }
    bool waited = false;
    for (;;) {
        ssize_t got = ::recv(socket.Native(), buffer.data(), buffer.size(), 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return IoStatus::kOk;
        }
        if (got == 0) {
            return IoStatus::kClosed;
        }
        int error = LastError();
        if (error == EINTR) {
            continue;
        }
        if (!IsWouldBlock(error)) {
            return IsConnectionLost(error) ? IoStatus::kClosed : IoStatus::kError;
        }
        // poll said ready but recv found nothing, for instance because another thread took the
        // data. Ending here avoids starting a second full wait.
        if (waited) {
            return IoStatus::kTimeout;
        }
        int ready = WaitFor(socket.Native(), POLLIN, timeout);
        if (ready == 0) {
            return IoStatus::kTimeout;
        }
        if (ready < 0) {
            return IoStatus::kError;
        }
        waited = true;
    }
}

// Receiving still works afterwards, so what the peer has yet to send can be read.
void ShutdownSend(const Socket& socket) {
    if (socket.Valid()) {
        ::shutdown(socket.Native(), SHUT_WR);
    }
}

// The handle stays open and owned; Close still has to release it once the other thread is done.
// The waiting poll wakes, and the recv that follows returns 0.
void ShutdownBoth(const Socket& socket) {
    if (socket.Valid()) {
        ::shutdown(socket.Native(), SHUT_RDWR);
    }
}

// ---- TCP --------------------------------------------------------------------------------

Socket ListenTcp(const Ipv4& address, std::uint16_t port) {
    // Owned by a local from here on, so each throw below also closes the socket.
    Socket socket = NewSocketOrThrow(SOCK_STREAM, IPPROTO_TCP);
    // Lets a restarted simulator bind its fixed port again while old connections linger
    // in TIME_WAIT. (On Windows the same option would allow stealing a bound port.)
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    // SO_REUSEADDR has to be set before this call, since bind is what checks the port for
    // conflicts.
    if (!Bind(socket, address, port)) {
        throw NetError("cannot listen on " + FormatEndpoint(address, port) + ": " +
                       ErrorText(LastError()));
    }
    // Room for more than the bridge's 64 connections: a burst of clients connecting at
    // once waits in the kernel's queue until the I/O thread accepts it, instead of having
    // SYNs dropped, which costs each such client a second or more of retransmission.
    constexpr int kBacklog = 128;
    if (::listen(socket.Native(), kBacklog) != 0 || !SetNonBlocking(socket)) {
        throw NetError("cannot listen on " + FormatEndpoint(address, port) + ": " +
                       ErrorText(LastError()));
    }
    return socket;
}

// Call it until it returns nullopt to empty the queue. `peer` is written only along with a
// connection. The new socket needs SetNonBlocking before SendAll and ReceiveFor can keep their
// time-outs.
std::optional<Socket> Accept(const Socket& listener, std::string& peer) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        Socket accepted(::accept4(listener.Native(), reinterpret_cast<sockaddr*>(&address), &length,
                                  SOCK_CLOEXEC));
        if (accepted.Valid()) {
            peer = FormatEndpoint(AddressOf(address), ntohs(address.sin_port));
            return accepted;
        }
        if (LastError() != EINTR) {
            return std::nullopt;  // nothing waiting, or a connection that vanished meanwhile
        }
    }
}

IoStatus ConnectTcp(const Ipv4& address, std::uint16_t port, std::chrono::milliseconds timeout,
                    Socket& connected) {
    // Dropped first, so that a failed attempt does not leave an old connection in `connected`.
    connected.Close();
    Socket socket = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    // Non-blocking mode has to be on before connect, which would otherwise wait as long as the OS
    // allows and ignore `timeout`.
    if (!socket.Valid() || !SetNonBlocking(socket)) {
        return IoStatus::kError;
    }
    // Tunings only: a failure costs latency or the early notice of a dead peer.
    SetNoDelay(socket);
    SetKeepAlive(socket);
    sockaddr_in target = MakeAddress(address, port);
    if (::connect(socket.Native(), reinterpret_cast<const sockaddr*>(&target), sizeof target) !=
        0) {
        int error = LastError();
        if (error == ECONNREFUSED) {
            return IoStatus::kRefused;
        }
        // EINPROGRESS is the normal start of a non-blocking connect. After EINTR the attempt also
        // goes on in the background and must not be issued again, so both cases wait for its end
        // below.
        if (error != EINPROGRESS && error != EINTR) {
            return IoStatus::kError;
        }
        int ready = WaitFor(socket.Native(), POLLOUT, timeout);
        if (ready <= 0) {
            return ready == 0 ? IoStatus::kTimeout : IoStatus::kError;
        }
        // Writable means just that the attempt has ended. SO_ERROR tells how: 0 is connected,
        // anything else is the error that connect could not return at the time, a refusal
        // included.
        int so_error = 0;
        socklen_t length = sizeof so_error;
        if (::getsockopt(socket.Native(), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
            return IoStatus::kError;
        }
        if (so_error != 0) {
            return so_error == ECONNREFUSED ? IoStatus::kRefused : IoStatus::kError;
        }
    }
    // Handed over on success alone; the earlier returns destroy the local and so close the
    // half-made connection.
    connected = std::move(socket);
    return IoStatus::kOk;
}

// ---- UDP --------------------------------------------------------------------------------

Socket OpenUdpSender() {
    Socket socket = NewSocketOrThrow(SOCK_DGRAM, IPPROTO_UDP);
    SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1);
    if (!Bind(socket, Ipv4{127, 0, 0, 1}, 0)) {
        throw NetError("cannot bind a UDP socket to 127.0.0.1: " + ErrorText(LastError()));
    }
    return socket;
}

// An empty result says that the OS took the datagram; UDP does not tell whether anybody received
// it.
std::string SendTo(const Socket& socket, const Ipv4& address, std::uint16_t port,
                   std::span<const std::uint8_t> data) {
    if (!IsLoopback(address)) {
        return "refusing to send to " + FormatIpv4(address) + ": not a loopback address";
    }
    sockaddr_in target = MakeAddress(address, port);
    for (;;) {
        ssize_t sent = ::sendto(socket.Native(), data.data(), data.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (sent >= 0) {
            return {};
        }
        if (LastError() != EINTR) {
            return ErrorText(LastError());
        }
    }
}

// On success `error` is left as it was. On failure its text is built before the return destroys
// the socket, because that close could overwrite errno.
Socket TryOpenUdpReceiver(const Ipv4& address, std::uint16_t port, std::string& error) {
    Socket socket = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.Valid()) {
        error = "cannot create a socket: " + ErrorText(LastError());
        return {};
    }
    // Set before bind, which is where it takes effect. Its result is ignored: if sharing the port
    // was needed, bind fails and reports it.
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    if (!Bind(socket, address, port) || !SetNonBlocking(socket)) {
        error = "cannot bind UDP " + FormatEndpoint(address, port) + ": " + ErrorText(LastError());
        return {};
    }
    return socket;
}

// Both failing paths of TryOpenUdpReceiver fill `error`, so the exception carries a reason.
Socket OpenUdpReceiver(const Ipv4& address, std::uint16_t port) {
    std::string error;
    Socket socket = TryOpenUdpReceiver(address, port, error);
    if (!socket.Valid()) {
        throw NetError(error);
    }
    return socket;
}

// One recv takes one datagram, and POSIX drops what exceeds the buffer. An empty datagram gives an
// empty string, not nullopt; a socket error, however, looks the same as nothing waiting.
std::optional<std::string> ReceiveDatagram(const Socket& socket) {
    char buffer[2048];
    ssize_t received;
    do {
        received = ::recv(socket.Native(), buffer, sizeof buffer, 0);
    } while (received < 0 && LastError() == EINTR);
    if (received < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(received));
}

IoStatus ReceiveDatagramFor(const Socket& socket, std::span<char> buffer, std::size_t& received,
                            Ipv4& from, std::chrono::milliseconds timeout) {
    received = 0;
    if (!socket.Valid()) {
        return IoStatus::kError;
    }
    int ready = WaitFor(socket.Native(), POLLIN, timeout);
    if (ready == 0) {
        return IoStatus::kTimeout;
    }
    if (ready < 0) {
        return IoStatus::kError;
    }
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t got = ::recvfrom(socket.Native(), buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) {
        // Taken by another reader of the same socket, or a signal: nothing this time.
        int error = LastError();
        return IsWouldBlock(error) || error == EINTR ? IoStatus::kTimeout : IoStatus::kError;
    }
    // A count of 0 is a valid empty datagram here, not an end of connection as on TCP. `from` is
    // written only together with kOk.
    received = static_cast<std::size_t>(got);
    from = AddressOf(sender);
    return IoStatus::kOk;
}

// ---- Poll and the waker -----------------------------------------------------------------

bool Poll(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
    // fds[i] belongs to entries[i] throughout; the copy back below depends on that order. poll
    // skips a negative descriptor and reports nothing for it.
    std::vector<pollfd> fds(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                                           (entries[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    // Negative is handled before ToPollTimeout, which would turn "forever" into 0 and make the
    // caller spin.
    int wait_ms = timeout.count() < 0 ? -1 : ToPollTimeout(timeout);
    int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms);
    if (ready < 0) {
        return LastError() == EINTR;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short events = fds[i].revents;
        // Hang-ups and errors count as readable even without want_read, so that the owner calls
        // Receive and learns there what happened.
        entries[i].readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (events & POLLOUT) != 0;
        // POLLNVAL means that the descriptor is not open.
        entries[i].failed = (events & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

Waker::Waker() {
    socket_ = NewSocketOrThrow(SOCK_DGRAM, IPPROTO_UDP);
    if (!Bind(socket_, Ipv4{127, 0, 0, 1}, 0)) {
        throw NetError("cannot bind the wake-up socket: " + ErrorText(LastError()));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket_.Native(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ::connect(socket_.Native(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        !SetNonBlocking(socket_)) {
        throw NetError("cannot connect the wake-up socket: " + ErrorText(LastError()));
    }
}

// A wake-up sent before the other thread reaches Poll is not lost: the datagram stays queued and
// that Poll returns at once.
void Waker::Wake() {
    const char byte = 1;
    // A full socket buffer means a wake-up is pending anyway.
    (void)::send(socket_.Native(), &byte, 1, MSG_NOSIGNAL);
}

// Each Receive takes one datagram: after three Wakes the fourth call would block, reports 0 bytes
// and ends the loop. Without draining, the socket would stay readable and Poll would keep
// returning at once.
void Waker::Drain() {
    std::uint8_t buffer[64];
    while (Receive(socket_, buffer).bytes > 0) {
    }
}

}  // namespace tavikcan::net
