// Winsock2 branch of the socket wrappers; mirrors socket_posix.cpp.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "net/socket.h"

namespace tavikcan::open_driver::net {

namespace {

// SOCKET is unsigned, while the header stores a signed handle_ to stay free of platform types.
// INVALID_SOCKET has all bits set, so it corresponds to -1, the value of kInvalid.
SOCKET Sock(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}
constexpr std::intptr_t kInvalid = -1;

// WSAPoll also waits without limit on a negative time-out, so zero and below become 0, and large
// values are cut to the int range.
int ToPollTimeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        return 0;
    }
    return timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout.count());
}

// Returns 1 for ready, 0 for time-out and -1 for error. A single poll is enough, with no restart
// loop for interrupted calls as in the POSIX branch.
int WaitFor(SOCKET s, short events, std::chrono::milliseconds timeout) {
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = events;
    int rc = ::WSAPoll(&entry, 1, ToPollTimeout(timeout));
    if (rc > 0) {
        // A failed connect shows as POLLERR/POLLHUP without POLLOUT.
        return (entry.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;
    }
    return rc == 0 ? 0 : -1;
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

}  // namespace

// Concurrent first callers wait in call_once until WSAStartup has finished, so each of them sees
// the final value of usable. A failed start is remembered and not tried again.
bool InitializeSockets() {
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

TcpSocket::~TcpSocket() {
    Close();
}

// Starts Winsock on demand, so callers need not have called InitializeSockets. As in the POSIX
// branch, a failed attempt leaves no open handle behind.
IoStatus TcpSocket::Connect(std::uint32_t address, std::uint16_t port,
                            std::chrono::milliseconds timeout) {
    Close();
    if (!InitializeSockets()) {
        return IoStatus::kError;
    }
    // The no-inherit flag keeps child processes of the host from holding the connection open after
    // this side closes it.
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return IoStatus::kError;
    }
    handle_ = static_cast<std::intptr_t>(s);
    if (!SetNonBlocking(s)) {
        Close();
        return IoStatus::kError;
    }
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
    sockaddr_in sa = MakeAddress(address, port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0) {
        return IoStatus::kOk;
    }
    // The error code is read at once, before another Winsock call such as the one in Close can
    // replace it.
    int error = ::WSAGetLastError();
    if (error == WSAECONNREFUSED) {
        Close();
        return IoStatus::kRefused;
    }
    // WSAEWOULDBLOCK is Winsock's sign that a non-blocking connect is under way, where POSIX says
    // EINPROGRESS.
    if (error != WSAEWOULDBLOCK) {
        Close();
        return IoStatus::kError;
    }
    int ready = WaitFor(s, POLLWRNORM, timeout);
    if (ready <= 0) {
        Close();
        return ready == 0 ? IoStatus::kTimeout : IoStatus::kError;
    }
    // WaitFor reports ready for a failed attempt as well, so SO_ERROR decides. A refusal that
    // arrives during the wait still becomes kRefused, the same as one reported at once.
    int soError = 0;
    int length = sizeof(soError);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0 ||
        soError != 0) {
        Close();
        return soError == WSAECONNREFUSED ? IoStatus::kRefused : IoStatus::kError;
    }
    return IoStatus::kOk;
}

// The time-out covers all chunks together and is consulted only when the send buffer is full.
// After a failure the peer may have received the first part of the data.
IoStatus TcpSocket::SendAll(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (handle_ == kInvalid) {
        return IoStatus::kClosed;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        // send takes an int length, so large buffers go out in pieces of at most 65536 bytes:
        // 150000 bytes become 65536, 65536 and 18928, provided each send takes its whole piece.
        int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
        int sent = ::send(Sock(handle_), data, chunk, 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        int error = ::WSAGetLastError();
        if (sent == SOCKET_ERROR && error == WSAEWOULDBLOCK) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int ready = left.count() > 0 ? WaitFor(Sock(handle_), POLLWRNORM, left) : 0;
            if (ready == 0) {
                return IoStatus::kTimeout;
            }
            if (ready < 0) {
                return IoStatus::kError;
            }
            continue;
        }
        return (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN)
                   ? IoStatus::kClosed
                   : IoStatus::kError;
    }
    return IoStatus::kOk;
}

// Polls before reading, whereas the POSIX branch tries recv first; the results mean the same. With
// a time-out of 0 it still returns data that has already arrived.
IoStatus TcpSocket::Receive(char* buffer, std::size_t capacity, std::size_t& received,
                            std::chrono::milliseconds timeout) {
    received = 0;
    if (handle_ == kInvalid) {
        return IoStatus::kClosed;
    }
    int ready = WaitFor(Sock(handle_), POLLRDNORM, timeout);
    if (ready == 0) {
        return IoStatus::kTimeout;
    }
    if (ready < 0) {
        return IoStatus::kError;
    }
    // Limits one read to 65536 bytes so that the length fits an int; the remainder stays queued
    // for the next call.
    int chunk = capacity > 0x10000 ? 0x10000 : static_cast<int>(capacity);
    int got = ::recv(Sock(handle_), buffer, chunk, 0);
    if (got > 0) {
        received = static_cast<std::size_t>(got);
        return IoStatus::kOk;
    }
    // The peer has ended the stream. A capacity of 0 would look the same, so callers must pass a
    // real buffer.
    if (got == 0) {
        return IoStatus::kClosed;
    }
    int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return IoStatus::kTimeout;
    }
    // WSAESHUTDOWN appears after a local ShutdownBoth, so a reader woken that way sees kClosed and
    // not an error.
    return (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN)
               ? IoStatus::kClosed
               : IoStatus::kError;
}

// Only ends the traffic and leaves handle_ unchanged, because another thread may be using it in
// Receive; releasing it is left to Close.
void TcpSocket::ShutdownBoth() {
    if (handle_ != kInvalid) {
        ::shutdown(Sock(handle_), SD_BOTH);
    }
}

void TcpSocket::Close() {
    if (handle_ != kInvalid) {
        ::closesocket(Sock(handle_));
        // Resetting the handle makes a second Close, such as the one from the destructor, do
        // nothing.
        handle_ = kInvalid;
    }
}

UdpReceiver::~UdpReceiver() {
    if (handle_ != kInvalid) {
        ::closesocket(Sock(handle_));
    }
}

bool UdpReceiver::Bind(std::uint32_t address, std::uint16_t port) {
    if (!InitializeSockets()) {
        return false;
    }
    SOCKET s =
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return false;
    }
    // From here on the destructor owns the socket, also when the bind below fails.
    handle_ = static_cast<std::intptr_t>(s);
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one));
    sockaddr_in sa = MakeAddress(address, port);
    return SetNonBlocking(s) && ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

IoStatus UdpReceiver::ReceiveFrom(char* buffer, std::size_t capacity, std::size_t& received,
                                  std::uint32_t& fromAddress, std::chrono::milliseconds timeout) {
    received = 0;
    if (handle_ == kInvalid) {
        return IoStatus::kError;
    }
    int ready = WaitFor(Sock(handle_), POLLRDNORM, timeout);
    if (ready == 0) {
        return IoStatus::kTimeout;
    }
    if (ready < 0) {
        return IoStatus::kError;
    }
    sockaddr_in from{};
    int length = sizeof(from);
    int chunk = capacity > 0x10000 ? 0x10000 : static_cast<int>(capacity);
    int got =
        ::recvfrom(Sock(handle_), buffer, chunk, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got == SOCKET_ERROR) {
        int error = ::WSAGetLastError();
        // An oversized datagram is cut and reported as WSAEMSGSIZE: count it as too long.
        if (error == WSAEMSGSIZE) {
            received = capacity;
            fromAddress = ntohl(from.sin_addr.s_addr);
            return IoStatus::kOk;
        }
        // On a UDP socket WSAECONNRESET reports that an earlier datagram could not be delivered.
        // The socket still works, so it counts as nothing received, and kTimeout can therefore
        // come before the time is up.
        return (error == WSAEWOULDBLOCK || error == WSAECONNRESET) ? IoStatus::kTimeout
                                                                   : IoStatus::kError;
    }
    received = static_cast<std::size_t>(got);
    fromAddress = ntohl(from.sin_addr.s_addr);
    return IoStatus::kOk;
}

}  // namespace tavikcan::open_driver::net
