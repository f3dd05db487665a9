/*
 * Implements the socket wrappers with non-blocking descriptors and poll. An operation that cannot
 * go on at once waits in WaitFor for the rest of its time-out, and errno is then mapped to an
 * IoStatus. A handle of -1 means no socket, which lets Close run repeatedly and makes sends and
 * receives on an unopened socket fail at once.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket.h"

namespace tavikcan::open_driver::net {

namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// poll takes a negative time-out as "wait forever", so a deadline that has passed must become 0.
// Values above 0x7FFFFFFF are cut to fit an int.
int ToPollTimeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        return 0;
    }
    return timeout.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout.count());
}

// Waits for `events`; 1 ready, 0 time-out, -1 error. Restarts after signals with the
// time that is left.
int WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so signals cannot stretch the wait: with 1000 ms and a signal
    // after 300 ms, the next poll gets about 700 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int rc = ::poll(&entry, 1, ToPollTimeout(left));
        // Ready also covers POLLERR and POLLHUP, which poll reports unasked; the callers learn the
        // actual error from their next socket call.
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

bool SetNonBlocking(int fd) {
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

}  // namespace

bool InitializeSockets() {
    return true;
}

TcpSocket::~TcpSocket() {
    Close();
}

// Drops any earlier connection first. Every failure path closes the new descriptor, so handle_ is
// valid afterwards only when the result is kOk.
IoStatus TcpSocket::Connect(std::uint32_t address, std::uint16_t port,
                            std::chrono::milliseconds timeout) {
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return IoStatus::kError;
    }
    handle_ = fd;
    if (!SetNonBlocking(fd)) {
        Close();
        return IoStatus::kError;
    }
    // TCP_NODELAY sends small messages without waiting to collect more data; SO_KEEPALIVE lets the
    // system notice a peer that vanished silently. The connection goes ahead even if an option is
    // not accepted.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    sockaddr_in sa = MakeAddress(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0) {
        return IoStatus::kOk;
    }
    if (errno == ECONNREFUSED) {
        Close();
        return IoStatus::kRefused;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect: the handshake continues and the
    // socket turns writable when it ends.
    if (errno != EINPROGRESS) {
        Close();
        return IoStatus::kError;
    }
    int ready = WaitFor(fd, POLLOUT, timeout);
    if (ready <= 0) {
        Close();
        return ready == 0 ? IoStatus::kTimeout : IoStatus::kError;
    }
    // The socket becomes ready after a failed handshake too; only SO_ERROR tells success from
    // failure.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        Close();
        return error == ECONNREFUSED ? IoStatus::kRefused : IoStatus::kError;
    }
    return IoStatus::kOk;
}

// One deadline covers the whole buffer, however many partial sends it takes. After kTimeout or an
// error part of the data may already be out, so repeating the call could send those bytes twice.
IoStatus TcpSocket::SendAll(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (handle_ < 0) {
        return IoStatus::kClosed;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE could
        // end the host process.
        ssize_t sent = ::send(Fd(handle_), data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // What is left is cut to whole milliseconds, so less than 1 ms counts as time-out.
            int ready = left.count() > 0 ? WaitFor(Fd(handle_), POLLOUT, left) : 0;
            if (ready == 0) {
                return IoStatus::kTimeout;
            }
            if (ready < 0) {
                return IoStatus::kError;
            }
            continue;
        }
        return (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed : IoStatus::kError;
    }
    return IoStatus::kOk;
}

IoStatus TcpSocket::Receive(char* buffer, std::size_t capacity, std::size_t& received,
                            std::chrono::milliseconds timeout) {
    received = 0;
    if (handle_ < 0) {
        return IoStatus::kClosed;
    }
    // Data that is already there is read without a poll first: under load the next
    // batch of frames has usually arrived by the time the last one is handled.
    bool waited = false;
    for (;;) {
        ssize_t got = ::recv(Fd(handle_), buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return IoStatus::kOk;
        }
        // Zero bytes mean an orderly end of the stream, so capacity must be above 0 for this
        // reading to hold.
        if (got == 0) {
            return IoStatus::kClosed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kError;
        }
        // If the socket was reported ready but still has no data, the call ends here instead of
        // waiting the full time-out again.
        if (waited) {
            return IoStatus::kTimeout;
        }
        int ready = WaitFor(Fd(handle_), POLLIN, timeout);
        if (ready == 0) {
            return IoStatus::kTimeout;
        }
        if (ready < 0) {
            return IoStatus::kError;
        }
        waited = true;
    }
}

// Keeps the descriptor open: a receiver blocked in poll wakes and reads the end of the stream,
// while the number cannot be reused under it. Close releases it later.
void TcpSocket::ShutdownBoth() {
    if (handle_ >= 0) {
        ::shutdown(Fd(handle_), SHUT_RDWR);
    }
}

void TcpSocket::Close() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
        handle_ = -1;
    }
}

UdpReceiver::~UdpReceiver() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
    }
}

bool UdpReceiver::Bind(std::uint32_t address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Stored before binding, so that the destructor closes the descriptor when a later step fails.
    handle_ = fd;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa = MakeAddress(address, port);
    return SetNonBlocking(fd) &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

IoStatus UdpReceiver::ReceiveFrom(char* buffer, std::size_t capacity, std::size_t& received,
                                  std::uint32_t& fromAddress, std::chrono::milliseconds timeout) {
    received = 0;
    if (handle_ < 0) {
        return IoStatus::kError;
    }
    int ready = WaitFor(Fd(handle_), POLLIN, timeout);
    if (ready == 0) {
        return IoStatus::kTimeout;
    }
    if (ready < 0) {
        return IoStatus::kError;
    }
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t got =
        ::recvfrom(Fd(handle_), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) {
        // A datagram can be dropped between poll and recvfrom, for example for a bad checksum;
        // that counts as nothing received.
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? IoStatus::kTimeout
                                                                           : IoStatus::kError;
    }
    // Unlike with TCP, 0 is a valid length here: an empty datagram gives kOk with received 0.
    received = static_cast<std::size_t>(got);
    fromAddress = ntohl(from.sin_addr.s_addr);
    return IoStatus::kOk;
}

}  // namespace tavikcan::open_driver::net
