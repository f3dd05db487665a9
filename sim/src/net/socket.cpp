/*
 * Carries IPv4 TCP and UDP traffic over either BSD sockets or Winsock. Sockets are created in one
 * place, which starts the OS layer first, and each is held by an owning wrapper, so a throw
 * halfway through a setup function still closes the handle. Setup failures raise SimulatorError,
 * while transfers report their outcome as return values. Non-blocking sockets are meant to be
 * driven by Poll: wait, then accept, receive or send until the call would block. A self-connected
 * UDP socket put in the same poll set lets another thread end the wait.
 */
#include "net/socket.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "tavikcan/sim/errors.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavikcan::sim::net {

namespace {

#ifdef _WIN32
int LastError() {
    return WSAGetLastError();
}
bool IsWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
bool IsInterrupted(int error) {
    return error == WSAEINTR;
}
std::string ErrorText(int error) {
    return "socket error " + std::to_string(error);
}
#else
int LastError() {
    return errno;
}
// POSIX allows EAGAIN and EWOULDBLOCK to be different values, so both are tested.
bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
bool IsInterrupted(int error) {
    return error == EINTR;
}
std::string ErrorText(int error) {
    return std::strerror(error);
}
#endif

sockaddr_in MakeAddress(const Ipv4& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::uint32_t host_order = (std::uint32_t{address[0]} << 24) |
                               (std::uint32_t{address[1]} << 16) |
                               (std::uint32_t{address[2]} << 8) | address[3];
    result.sin_addr.s_addr = htonl(host_order);
    return result;
}

std::string FormatPeer(const sockaddr_in& address) {
    std::uint32_t host_order = ntohl(address.sin_addr.s_addr);
    Ipv4 ip{static_cast<std::uint8_t>(host_order >> 24),
            static_cast<std::uint8_t>(host_order >> 16), static_cast<std::uint8_t>(host_order >> 8),
            static_cast<std::uint8_t>(host_order)};
    return FormatIpv4(ip) + ":" + std::to_string(ntohs(address.sin_port));
}

// The new socket is still in blocking mode; callers that need otherwise switch it themselves,
// which ConnectTcp does only after connecting. If creation fails, the wrapper holds the invalid
// value and its destructor closes nothing.
Socket NewSocket(int type, int protocol) {
    EnsureStarted();
    Socket socket(static_cast<NativeSocket>(::socket(AF_INET, type, protocol)));
    if (!socket.Valid()) {
        throw SimulatorError("cannot create a socket: " + ErrorText(LastError()));
    }
    return socket;
}

void SetIntOption(const Socket& socket, int level, int name, int value) {
    // Failures only cost a tuning (no delay, reuse), never correctness: ignored.
    (void)::setsockopt(socket.Native(), level, name, reinterpret_cast<const char*>(&value),
                       sizeof value);
}

}  // namespace

std::optional<Ipv4> ParseIpv4(std::string_view text) {
    Ipv4 result{};
    std::size_t position = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') {
                return std::nullopt;
            }
            ++position;
        }
        std::size_t start = position;
        // Takes up to four digits, one more than is legal, so that an overlong part shows up in
        // the count: "1234" gives digits == 4 and is refused below.
        while (position < text.size() && position - start < 4 && text[position] >= '0' &&
               text[position] <= '9') {
            ++position;
        }
        std::size_t digits = position - start;
        if (digits == 0 || digits > 3) {
            return std::nullopt;
        }
        // At most three digits get here, so the value is 999 or less and the conversion cannot
        // overflow; its result needs no check. The range test must come before the narrowing cast,
        // which would turn 256 into 0.
        unsigned value = 0;
        std::from_chars(text.data() + start, text.data() + position, value);
        if (value > 255) {
            return std::nullopt;
        }
        result[part] = static_cast<std::uint8_t>(value);
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    return result;
}

std::string FormatIpv4(const Ipv4& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

// The old handle is closed before the other one is taken over. Without the self-check, a self-move
// would close the very socket it is meant to keep.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.Release();
    }
    return *this;
}

// On POSIX this equals what socket() and accept() return on failure, and on Windows INVALID_SOCKET
// plays the same part, so a raw result can be wrapped first and tested with Valid() afterwards.
NativeSocket Socket::Invalid() {
#ifdef _WIN32
    return static_cast<NativeSocket>(INVALID_SOCKET);
#else
    return -1;
#endif
}

bool Socket::Valid() const {
    return native_ != Invalid();
}

// Gives up ownership without closing: the caller must now close the handle. Moves rely on this to
// leave the source invalid, so that only one wrapper closes it.
NativeSocket Socket::Release() {
    NativeSocket native = native_;
    native_ = Invalid();
    return native;
}

void Socket::Close() {
    if (!Valid()) {
        return;
    }
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(native_));
#else
    ::close(native_);
#endif
    // Makes a second Close, or the destructor after an explicit Close, do nothing. Otherwise it
    // could close an unrelated socket that the OS has since given the same number.
    native_ = Invalid();
}

// Concurrent first callers wait until startup has finished. If startup throws, call_once does not
// count it as done, so the next call tries again. On POSIX there is nothing to do.
void EnsureStarted() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw SimulatorError("cannot start Winsock");
        }
    });
#endif
}

Socket ListenTcp(const Ipv4& address, std::uint16_t port) {
    Socket socket = NewSocket(SOCK_STREAM, IPPROTO_TCP);
#ifndef _WIN32
    // Lets a restarted simulator bind its fixed port again while old connections linger
    // in TIME_WAIT. (On Windows the same option would allow stealing a bound port.)
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in bind_address = MakeAddress(address, port);
    if (::bind(socket.Native(), reinterpret_cast<const sockaddr*>(&bind_address),
               sizeof bind_address) != 0) {
        throw SimulatorError("cannot listen on " + FormatIpv4(address) + ":" +
                             std::to_string(port) + ": " + ErrorText(LastError()));
    }
    // Room for more than the bridge's 64 connections: a burst of clients connecting at
    // once waits in the kernel's queue until the I/O thread accepts it, instead of having
    // SYNs dropped, which costs each such client a second or more of retransmission.
    constexpr int kBacklog = 128;
    if (::listen(socket.Native(), kBacklog) != 0) {
        throw SimulatorError("cannot listen on " + FormatIpv4(address) + ":" +
                             std::to_string(port) + ": " + ErrorText(LastError()));
    }
    // Accept is called until it returns nullopt; on a blocking listener that last call would hang
    // instead.
    SetNonBlocking(socket);
    return socket;
}

// Tells which port the OS picked after binding to port 0. Returns 0 if the query fails.
std::uint16_t LocalPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.Native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Loops only when a signal interrupted the call. peer is written only on success. Whether the
// accepted socket inherits non-blocking mode differs between platforms, so the caller should set
// it.
std::optional<Socket> Accept(const Socket& listener, std::string& peer) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        Socket accepted(static_cast<NativeSocket>(
            ::accept(listener.Native(), reinterpret_cast<sockaddr*>(&address), &length)));
        if (accepted.Valid()) {
            peer = FormatPeer(address);
            return accepted;
        }
        if (!IsInterrupted(LastError())) {
            return std::nullopt;  // nothing waiting, or a connection that vanished meanwhile
        }
    }
}

void SetNonBlocking(const Socket& socket) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(socket.Native()), FIONBIO, &on);
#else
    // Reads the current flags first so that adding O_NONBLOCK keeps the others.
    int flags = ::fcntl(socket.Native(), F_GETFL, 0);
    ::fcntl(socket.Native(), F_SETFL, flags | O_NONBLOCK);
#endif
}

void SetNoDelay(const Socket& socket) {
    SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Returns after one successful read, which may fill only part of the buffer. The buffer must not
// be empty: a zero-length read on a stream returns 0, which is reported here as the peer having
// closed. A hard error also sets closed, and a non-empty error text tells it from an orderly end.
IoResult Receive(const Socket& socket, std::span<std::uint8_t> buffer) {
    IoResult result;
    for (;;) {
        auto received = ::recv(socket.Native(), reinterpret_cast<char*>(buffer.data()),
                               static_cast<int>(buffer.size()), 0);
        if (received > 0) {
            result.bytes = static_cast<std::size_t>(received);
            return result;
        }
        if (received == 0) {
            result.closed = true;
            return result;
        }
        int error = LastError();
        if (IsInterrupted(error)) {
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

// May accept only part of the data: if 300 of 1000 bytes fit, bytes is 300 and the caller must
// offer the other 700 again, usually once Poll reports the socket writable.
IoResult Send(const Socket& socket, std::span<const std::uint8_t> data) {
    IoResult result;
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;  // a vanished peer is an error result, not SIGPIPE
#else
    const int flags = 0;
#endif
    for (;;) {
        auto sent = ::send(socket.Native(), reinterpret_cast<const char*>(data.data()),
                           static_cast<int>(data.size()), flags);
        if (sent >= 0) {
            result.bytes = static_cast<std::size_t>(sent);
            return result;
        }
        int error = LastError();
        if (IsInterrupted(error)) {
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

void ShutdownSend(const Socket& socket) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(socket.Native()), SD_SEND);
#else
    ::shutdown(socket.Native(), SHUT_WR);
#endif
}

Socket OpenUdpSender() {
    Socket socket = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    // Without this option the OS refuses to send to a broadcast address.
    SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1);
    // Bind to loopback so that nothing of ours ever leaves through another interface.
    sockaddr_in local = MakeAddress(Ipv4{127, 0, 0, 1}, 0);
    if (::bind(socket.Native(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw SimulatorError("cannot bind a UDP socket to 127.0.0.1: " + ErrorText(LastError()));
    }
    return socket;
}

// Checks the target before anything is sent, so only 127.x.x.x addresses reach the OS. Errors come
// back as text instead of an exception, so one failed datagram does not unwind the caller.
std::string SendTo(const Socket& socket, const Ipv4& address, std::uint16_t port,
                   std::span<const std::uint8_t> data) {
    if (!IsLoopback(address)) {
        return "refusing to send to " + FormatIpv4(address) + ": not a loopback address";
    }
    sockaddr_in target = MakeAddress(address, port);
    auto sent = ::sendto(socket.Native(), reinterpret_cast<const char*>(data.data()),
                         static_cast<int>(data.size()), 0,
                         reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent < 0) {
        return ErrorText(LastError());
    }
    return {};
}

Socket ConnectTcp(const Ipv4& address, std::uint16_t port) {
    Socket socket = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in target = MakeAddress(address, port);
    if (::connect(socket.Native(), reinterpret_cast<const sockaddr*>(&target), sizeof target) !=
        0) {
        throw SimulatorError("cannot connect to " + FormatIpv4(address) + ":" +
                             std::to_string(port) + ": " + ErrorText(LastError()));
    }
    // Must follow the connect: on a non-blocking socket connect returns at once with an "in
    // progress" error, which the check above would treat as a failure.
    SetNonBlocking(socket);
    SetNoDelay(socket);
    return socket;
}

Socket OpenUdpReceiver(const Ipv4& address, std::uint16_t port) {
    Socket socket = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in local = MakeAddress(address, port);
    if (::bind(socket.Native(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw SimulatorError("cannot bind UDP " + FormatIpv4(address) + ":" + std::to_string(port) +
                             ": " + ErrorText(LastError()));
    }
    SetNonBlocking(socket);
    return socket;
}

// An empty datagram gives an empty string, which differs from nullopt for nothing waiting or an
// error. The buffer limits a message to 2048 bytes; on POSIX the rest of a longer one is dropped.
std::optional<std::string> ReceiveDatagram(const Socket& socket) {
    char buffer[2048];
    auto received = ::recv(socket.Native(), buffer, sizeof buffer, 0);
    if (received < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(received));
}

// Fills an OS array parallel to entries, so index i means the same socket in both, then copies the
// results back. On a timeout all three output flags become false.
bool Poll(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    std::vector<WSAPOLLFD> fds(entries.size());
#else
    std::vector<pollfd> fds(entries.size());
#endif
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                                           (entries[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    // Any negative timeout becomes -1, the value poll takes as waiting without limit.
    int wait_ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
#ifdef _WIN32
    int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait_ms);
#else
    int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms);
#endif
    if (ready < 0) {
        // An interrupted wait counts as success but returns before the output flags are written,
        // so they keep the values the caller passed in.
        return IsInterrupted(LastError());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short events = fds[i].revents;
        // Hang-ups and errors count as readable so that the owner calls Receive and learns of the
        // close or the error text there.
        entries[i].readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (events & POLLOUT) != 0;
        entries[i].failed = (events & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

// Binds to port 0, asks which port was assigned and connects the socket to that same address.
// Being connected lets Wake send without naming a target, and makes the OS discard datagrams from
// other senders.
Waker::Waker() {
    socket_ = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local = MakeAddress(Ipv4{127, 0, 0, 1}, 0);
    if (::bind(socket_.Native(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw SimulatorError("cannot bind the wake-up socket: " + ErrorText(LastError()));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket_.Native(), reinterpret_cast<sockaddr*>(&bound), &length);
    if (::connect(socket_.Native(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        throw SimulatorError("cannot connect the wake-up socket: " + ErrorText(LastError()));
    }
    // Drain depends on this: its last read finds the queue empty and must return instead of
    // blocking the polling thread.
    SetNonBlocking(socket_);
}

// The datagram stays queued until drained, so a wake-up sent just before the other thread enters
// Poll is not lost.
void Waker::Wake() {
    const char byte = 1;
    // A full socket buffer means a wake-up is pending anyway.
    (void)::send(socket_.Native(), &byte, 1, 0);
}

// Each read removes one datagram, so several wake-ups collapse into one pass. Call it after Poll
// reports this socket readable; a datagram left behind would make the next Poll return at once.
void Waker::Drain() {
    std::uint8_t buffer[64];
    while (Receive(socket_, buffer).bytes > 0) {
    }
}

}  // namespace tavikcan::sim::net
