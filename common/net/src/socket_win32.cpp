// The socket layer over Winsock2; socket_posix.cpp is its BSD twin, line for line where
// the two APIs allow. Winsock differs in: WSAStartup before the first socket, closesocket,
// int lengths (sends and receives go in chunks of at most 64 KiB), no signals (no EINTR
// loops, no SIGPIPE), WSAPoll, and SO_REUSEADDR on a listener meaning "steal the port".
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "tavikcan/net/poll.h"
#include "tavikcan/net/socket.h"
#include "tavikcan/net/tcp.h"
#include "tavikcan/net/udp.h"

namespace tavikcan::net {

namespace {

using Clock = std::chrono::steady_clock;

// A limit far below INT_MAX, so that a size_t length cannot overflow Winsock's int parameters.
constexpr std::size_t kMaxChunk = 0x10000;

// The public header keeps the handle as std::uintptr_t and so does without winsock2.h; this turns
// it back into the type Winsock takes.
SOCKET Sock(const Socket& socket) {
    return static_cast<SOCKET>(socket.Native());
}

// Callers must expect less than the full size to be handled: SendAll passes 100,000 bytes as
// 65,536 and then 34,464.
int Chunk(std::size_t size) {
    return static_cast<int>(size > kMaxChunk ? kMaxChunk : size);
}

// Errors reported as kClosed instead of kError. WSAESHUTDOWN belongs here because a recv after our
// own ShutdownBoth fails with it, where POSIX would return 0. WSAENETRESET is a connection that
// keep-alive found dead.
bool IsConnectionLost(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENETRESET;
}

// The value goes through host order and back, which keeps the bytes as written: {10, 0, 0, 1} is
// 0x0A000001 and lies in memory as 0A 00 00 01. The port needs its own swap by htons.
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

// WSAPoll waits forever on a negative number, so an expired time becomes 0, a look without
// waiting. The cap at 0x7FFFFFFF keeps a long wait from turning negative in the cast to int.
int ToPollTimeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        return 0;
    }
    return timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout.count());
}

// Waits for `events` (or an error or hang-up) up to `timeout`: 1 ready, 0 time-out,
// -1 error. A failed connect shows as POLLERR/POLLHUP without POLLWRNORM.
int WaitFor(const Socket& socket, short events, std::chrono::milliseconds timeout) {
    // One call is enough: no signal cuts WSAPoll short, so no deadline has to be carried over from
    // one round to the next.
    WSAPOLLFD entry{};
    entry.fd = Sock(socket);
    entry.events = events;
    int rc = ::WSAPoll(&entry, 1, ToPollTimeout(timeout));
    if (rc > 0) {
        // Error and hang-up flags come back without being asked for, and count as ready so that
        // the caller's next call meets the error itself. Flags outside this set are treated as a
        // time-out.
        return (entry.revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
    }
    return rc == 0 ? 0 : -1;
}

// A new socket that no child process inherits; empty on failure (LastError tells why).
Socket NewSocket(int type, int protocol) {
    // Winsock refuses to create sockets before WSAStartup. Starting it here covers the TCP, UDP
    // and Waker sockets made below, so callers need no start-up call of their own.
    if (!StartSockets()) {
        return {};
    }
    SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? Socket() : Socket(static_cast<NativeSocket>(s));
}

Socket NewSocketOrThrow(int type, int protocol) {
    Socket socket = NewSocket(type, protocol);
    if (!socket.Valid()) {
        throw NetError("cannot create a socket: " + ErrorText(LastError()));
    }
    return socket;
}

// Winsock takes the option value as const char*, though the options used here are read as an int.
bool SetIntOption(const Socket& socket, int level, int name, int value) {
    return ::setsockopt(Sock(socket), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

bool Bind(const Socket& socket, const Ipv4& address, std::uint16_t port) {
    sockaddr_in local = MakeAddress(address, port);
    return ::bind(Sock(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

}  // namespace

// call_once makes late callers wait until the first has finished, so `usable` is read after it was
// written. A failed start is remembered and not tried again.
bool StartSockets() {
    // Started once and left running: WSACleanup at unload could pull sockets away from
    // another component of the host process that started Winsock too.
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        WSADATA data{};
        usable = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return usable;
}

// Kept per thread by Winsock. Read it before another Winsock call, the closesocket in a Socket
// destructor included, can replace it.
int LastError() {
    return ::WSAGetLastError();
}

std::string ErrorText(int error) {
    char text[256] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the system text as they are; there are no
    // arguments to fill them with.
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would break up the sentence built
    // around them: "Access denied.\r\n" goes from 16 characters to 13 and comes out as "Access
    // denied (socket error N)". An unknown code has length 0 and gives the number alone.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    std::string code = "socket error " + std::to_string(error);
    return length == 0 ? code : std::string(text, length) + " (" + code + ")";
}

// Closing first keeps the old handle from leaking. The self test is needed because Close would
// otherwise destroy the very handle that Release is to pass on.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.Release();
    }
    return *this;
}

// Nothing is closed here. The object becomes empty and the returned handle is the caller's to
// close or to wrap in another Socket.
NativeSocket Socket::Release() {
    NativeSocket native = native_;
    native_ = kInvalid;
    return native;
}

// May be called repeatedly: after the first time the handle is kInvalid. Without that reset, the
// destructor would close a value that Windows may have given to a new socket.
void Socket::Close() {
    if (Valid()) {
        ::closesocket(static_cast<SOCKET>(native_));
        native_ = kInvalid;
    }
}

// Any non-zero value turns the mode on; Accept uses the same request with 0 to turn it off.
bool SetNonBlocking(const Socket& socket) {
    u_long on = 1;
    return ::ioctlsocket(Sock(socket), FIONBIO, &on) == 0;
}

bool SetNoDelay(const Socket& socket) {
    return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool SetKeepAlive(const Socket& socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

// Meant for a socket bound to port 0, where the OS made the choice. getsockname fails on an
// unbound socket, which gives 0 as well.
std::uint16_t LocalPort(const Socket& socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// At most one chunk per call, so a large buffer may come back partly filled with more data still
// waiting. The buffer must not be empty, since a count of 0 is reported as the peer's orderly end.
IoResult Receive(const Socket& socket, std::span<std::uint8_t> buffer) {
    IoResult result;
    int received =
        ::recv(Sock(socket), reinterpret_cast<char*>(buffer.data()), Chunk(buffer.size()), 0);
    if (received > 0) {
        result.bytes = static_cast<std::size_t>(received);
        return result;
    }
    if (received == 0) {
        result.closed = true;
        return result;
    }
    int error = LastError();
    if (error == WSAEWOULDBLOCK) {
        result.would_block = true;
    } else {
        result.closed = true;
        result.error = ErrorText(error);
    }
    return result;
}

// `bytes` may be less than data.size() even when the socket has room, because of the chunk limit;
// the caller sends the rest in further calls.
IoResult Send(const Socket& socket, std::span<const std::uint8_t> data) {
    IoResult result;
    int sent =
        ::send(Sock(socket), reinterpret_cast<const char*>(data.data()), Chunk(data.size()), 0);
    if (sent >= 0) {
        result.bytes = static_cast<std::size_t>(sent);
        return result;
    }
    int error = LastError();
    if (error == WSAEWOULDBLOCK) {
        result.would_block = true;
    } else {
        result.closed = true;
        result.error = ErrorText(error);
    }
    return result;
}

IoStatus SendAll(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout) {
    if (!socket.Valid()) {
        return IoStatus::kClosed;
    }
    // The time-out covers the whole of `data`. If it is 500 ms and the first waits for room use up
    // 400, about 100 remain for the rest.
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        int sent = ::send(Sock(socket), data.data(), Chunk(data.size()), 0);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // Zero bytes sent is no Winsock error, so an old code must not be read here; 0 falls
        // through to kError.
        int error = sent < 0 ? LastError() : 0;
        if (error == WSAEWOULDBLOCK) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // With no time left this is a time-out without another look. After a successful wait
            // the loop sends again, and that send may once more take just a part.
            int ready = left.count() > 0 ? WaitFor(socket, POLLWRNORM, left) : 0;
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

// Needs a non-blocking socket, because recv is tried before any wait and would otherwise sit there
// regardless of `timeout`. `received` is 0 for every result but kOk.
IoStatus ReceiveFor(const Socket& socket, std::span<char> buffer, std::size_t& received,
                    std::chrono::milliseconds timeout) {
    received = 0;
    if (!socket.Valid()) {
        return IoStatus::kClosed;
    }
    bool waited = false;
    for (;;) {
        int got = ::recv(Sock(socket), buffer.data(), Chunk(buffer.size()), 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return IoStatus::kOk;
        }
        if (got == 0) {
            return IoStatus::kClosed;
        }
        int error = LastError();
        if (error != WSAEWOULDBLOCK) {
            return IsConnectionLost(error) ? IoStatus::kClosed : IoStatus::kError;
        }
        // A second would-block after a wait means that the data went elsewhere or the wake-up was
        // a false one; waiting again would allow up to twice the time-out.
        if (waited) {
            return IoStatus::kTimeout;
        }
        int ready = WaitFor(socket, POLLRDNORM, timeout);
        if (ready == 0) {
            return IoStatus::kTimeout;
        }
        if (ready < 0) {
            return IoStatus::kError;
        }
        waited = true;
    }
}

// Sends what is queued and then the FIN, and leaves the receiving side open. An empty Socket is
// passed over.
void ShutdownSend(const Socket& socket) {
    if (socket.Valid()) {
        ::shutdown(Sock(socket), SD_SEND);
    }
}

// Does not free the handle, so another thread may still be inside a call on it. That thread's recv
// then fails with WSAESHUTDOWN, which IsConnectionLost maps to kClosed.
void ShutdownBoth(const Socket& socket) {
    if (socket.Valid()) {
        ::shutdown(Sock(socket), SD_BOTH);
    }
}

// ---- TCP --------------------------------------------------------------------------------

Socket ListenTcp(const Ipv4& address, std::uint16_t port) {
    // No SO_REUSEADDR: on Windows it would let another program steal the bound port, and
    // a port in TIME_WAIT can be bound again anyway.
    Socket socket = NewSocketOrThrow(SOCK_STREAM, IPPROTO_TCP);
    // The local `socket` owns the handle, so a throw here or below closes it.
    if (!Bind(socket, address, port)) {
        throw NetError("cannot listen on " + FormatEndpoint(address, port) + ": " +
                       ErrorText(LastError()));
    }
    // Room for more than the bridge's 64 connections: a burst of clients connecting at
    // once waits in the kernel's queue until the I/O thread accepts it.
    constexpr int kBacklog = 128;
    if (::listen(Sock(socket), kBacklog) != 0 || !SetNonBlocking(socket)) {
        throw NetError("cannot listen on " + FormatEndpoint(address, port) + ": " +
                       ErrorText(LastError()));
    }
    return socket;
}

std::optional<Socket> Accept(const Socket& listener, std::string& peer) {
    sockaddr_in address{};
    int length = sizeof address;
    SOCKET s = ::accept(Sock(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) {
        return std::nullopt;  // nothing waiting, or a connection that vanished meanwhile
    }
    // Wrapped at once, so that the handle is closed if building the `peer` text throws.
    Socket accepted(static_cast<NativeSocket>(s));
    // An accepted socket inherits the listener's non-blocking mode on Windows but not on
    // POSIX: make it blocking here too, so that both behave alike.
    u_long off = 0;
    ::ioctlsocket(s, FIONBIO, &off);
    peer = FormatEndpoint(AddressOf(address), ntohs(address.sin_port));
    return accepted;
}

IoStatus ConnectTcp(const Ipv4& address, std::uint16_t port, std::chrono::milliseconds timeout,
                    Socket& connected) {
    // Whatever the result, the caller's former connection is gone; `connected` is filled again at
    // the very end.
    connected.Close();
    Socket socket = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    // Has to come before connect: in blocking mode that call would wait for the OS's own limit
    // instead of `timeout`.
    if (!socket.Valid() || !SetNonBlocking(socket)) {
        return IoStatus::kError;
    }
    // Tunings only: a failure costs latency or the early notice of a dead peer.
    SetNoDelay(socket);
    SetKeepAlive(socket);
    sockaddr_in target = MakeAddress(address, port);
    if (::connect(Sock(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        int error = LastError();
        if (error == WSAECONNREFUSED) {
            return IoStatus::kRefused;
        }
        // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX says
        // EINPROGRESS.
        if (error != WSAEWOULDBLOCK) {
            return IoStatus::kError;
        }
        int ready = WaitFor(socket, POLLWRNORM, timeout);
        if (ready <= 0) {
            return ready == 0 ? IoStatus::kTimeout : IoStatus::kError;
        }
        // The wait ends on failure as well as on success, so the outcome is fetched from SO_ERROR:
        // 0 means connected, WSAECONNREFUSED that nobody listens there.
        int so_error = 0;
        int length = sizeof so_error;
        if (::getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error),
                         &length) != 0) {
            return IoStatus::kError;
        }
        if (so_error != 0) {
            return so_error == WSAECONNREFUSED ? IoStatus::kRefused : IoStatus::kError;
        }
    }
    connected = std::move(socket);
    return IoStatus::kOk;
}

// ---- UDP --------------------------------------------------------------------------------

Socket OpenUdpSender() {
    Socket socket = NewSocketOrThrow(SOCK_DGRAM, IPPROTO_UDP);
    SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1);
    // Port 0 takes any free port; the sender's own number does not matter to SendTo.
    if (!Bind(socket, Ipv4{127, 0, 0, 1}, 0)) {
        throw NetError("cannot bind a UDP socket to 127.0.0.1: " + ErrorText(LastError()));
    }
    return socket;
}

std::string SendTo(const Socket& socket, const Ipv4& address, std::uint16_t port,
                   std::span<const std::uint8_t> data) {
    if (!IsLoopback(address)) {
        return "refusing to send to " + FormatIpv4(address) + ": not a loopback address";
    }
    sockaddr_in target = MakeAddress(address, port);
    // The cut to 65,536 bytes cannot send a shortened datagram unnoticed: IPv4 UDP carries at most
    // 65,507 bytes, so such a send fails and its error text is returned.
    int sent =
        ::sendto(Sock(socket), reinterpret_cast<const char*>(data.data()), Chunk(data.size()), 0,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent == SOCKET_ERROR) {
        return ErrorText(LastError());
    }
    return {};
}

Socket TryOpenUdpReceiver(const Ipv4& address, std::uint16_t port, std::string& error) {
    Socket socket = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.Valid()) {
        error = "cannot create a socket: " + ErrorText(LastError());
        return {};
    }
    // Has to be set before bind to let several receivers share the port. ListenTcp leaves it out
    // on purpose, as there a connection must reach one known listener.
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    // The message is put together before `socket` is destroyed, while the error code is still that
    // of the failed call.
    if (!Bind(socket, address, port) || !SetNonBlocking(socket)) {
        error = "cannot bind UDP " + FormatEndpoint(address, port) + ": " + ErrorText(LastError());
        return {};
    }
    return socket;
}

// The raising form adds no logic of its own: an empty socket from TryOpenUdpReceiver comes with
// its reason in `error`.
Socket OpenUdpReceiver(const Ipv4& address, std::uint16_t port) {
    std::string error;
    Socket socket = TryOpenUdpReceiver(address, port, error);
    if (!socket.Valid()) {
        throw NetError(error);
    }
    return socket;
}

std::optional<std::string> ReceiveDatagram(const Socket& socket) {
    char buffer[2048];
    // A result of 0 is an empty datagram and becomes an empty string, while nullopt covers both
    // "nothing waiting" and other socket errors.
    int received = ::recv(Sock(socket), buffer, sizeof buffer, 0);
    if (received == SOCKET_ERROR) {
        // WSAEMSGSIZE: a datagram longer than the buffer, cut to it.
        if (LastError() == WSAEMSGSIZE) {
            return std::string(buffer, sizeof buffer);
        }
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
    // Waits first, unlike ReceiveFor, so even a datagram that is already there costs one WSAPoll
    // call.
    int ready = WaitFor(socket, POLLRDNORM, timeout);
    if (ready == 0) {
        return IoStatus::kTimeout;
    }
    if (ready < 0) {
        return IoStatus::kError;
    }
    sockaddr_in sender{};
    int length = sizeof sender;
    int got = ::recvfrom(Sock(socket), buffer.data(), Chunk(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&sender), &length);
    // Winsock reports a datagram that did not fit as an error although the buffer has been filled,
    // so errors are sorted before the result is given up as failed.
    if (got == SOCKET_ERROR) {
        int error = LastError();
        // An oversized datagram is cut and reported as WSAEMSGSIZE: count it as too long.
        if (error == WSAEMSGSIZE) {
            received = buffer.size();
            from = AddressOf(sender);
            return IoStatus::kOk;
        }
        // WSAECONNRESET: an ICMP "port unreachable" for an earlier datagram of ours.
        return (error == WSAEWOULDBLOCK || error == WSAECONNRESET) ? IoStatus::kTimeout
                                                                   : IoStatus::kError;
    }
    received = static_cast<std::size_t>(got);
    from = AddressOf(sender);
    return IoStatus::kOk;
}

// ---- Poll and the waker -----------------------------------------------------------------

bool Poll(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
    // Entry i here stands for entries[i]; the results are copied back by that index.
    std::vector<WSAPOLLFD> fds(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = static_cast<SOCKET>(entries[i].socket);
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLRDNORM : 0) |
                                           (entries[i].want_write ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    // -1 is WSAPoll's "forever". ToPollTimeout would make it 0, so negative values go round it.
    int wait_ms = timeout.count() < 0 ? -1 : ToPollTimeout(timeout);
    int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait_ms);
    if (ready < 0) {
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short events = fds[i].revents;
        // A closed or broken connection is shown as readable whether or not reading was asked for,
        // which leads the owner to Receive, where the end or the error text comes out.
        entries[i].readable = (events & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (events & POLLWRNORM) != 0;
        entries[i].failed = (events & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

// Bind must come first, since the port is unknown until the OS has picked it; getsockname then
// supplies the address to connect to. If a step throws, the member socket_ is destroyed and closes
// the handle.
Waker::Waker() {
    socket_ = NewSocketOrThrow(SOCK_DGRAM, IPPROTO_UDP);
    if (!Bind(socket_, Ipv4{127, 0, 0, 1}, 0)) {
        throw NetError("cannot bind the wake-up socket: " + ErrorText(LastError()));
    }
    sockaddr_in bound{};
    int length = sizeof bound;
    if (::getsockname(Sock(socket_), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ::connect(Sock(socket_), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        !SetNonBlocking(socket_)) {
        throw NetError("cannot connect the wake-up socket: " + ErrorText(LastError()));
    }
}

// The byte's value carries no meaning; its arrival makes socket_ readable. A datagram sent while
// the other thread is busy waits in the buffer and ends its next Poll.
void Waker::Wake() {
    const char byte = 1;
    // A full socket buffer means a wake-up is pending anyway.
    (void)::send(Sock(socket_), &byte, 1, 0);
}

// Receive returns 0 bytes once the queue is empty, which needs the non-blocking mode set in the
// constructor; in blocking mode the last call would hang. A Wake that comes after that leaves a
// datagram for the next Poll.
void Waker::Drain() {
    std::uint8_t buffer[64];
    while (Receive(socket_, buffer).bytes > 0) {
    }
}

}  // namespace tavikcan::net
