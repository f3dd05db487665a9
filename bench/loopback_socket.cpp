#include "loopback_socket.h"

#include <utility>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavikcan_bench {

namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void CloseNative(NativeSocket s) {
    ::closesocket(s);
}
constexpr int kShutdownBoth = SD_BOTH;
// Winsock needs WSAStartup once per process before any call.
void EnsureStarted() {
    // A function-local static is initialised once even when several threads arrive together. If
    // start-up fails, the later socket call fails too and the caller gets an invalid object.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void CloseNative(NativeSocket s) {
    ::close(s);
}
constexpr int kShutdownBoth = SHUT_RDWR;
void EnsureStarted() {}
#endif

// The handle is kept as intptr_t so the header needs no platform socket type; INVALID_SOCKET and
// the POSIX failure value both become -1 there.
NativeSocket Native(std::intptr_t handle) {
    return static_cast<NativeSocket>(handle);
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SetNoDelay(NativeSocket s) {
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

}  // namespace

LoopbackSocket::~LoopbackSocket() {
    Close();
}

// The source is left at -1, so its destructor closes nothing and the handle keeps a single owner.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    // Without this test, self-assignment would close the very socket being kept.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

LoopbackSocket LoopbackSocket::Listen() {
    EnsureStarted();
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        return {};
    }
    // Port 0 lets the system pick a free port, which Port() reads back afterwards.
    const sockaddr_in address = LoopbackAddress(0);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(s, 1) != 0) {
        CloseNative(s);
        return {};
    }
    return LoopbackSocket(static_cast<std::intptr_t>(s));
}

LoopbackSocket LoopbackSocket::Connect(std::uint16_t port) {
    EnsureStarted();
    const NativeSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        return {};
    }
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        CloseNative(s);
        return {};
    }
    SetNoDelay(s);
    return LoopbackSocket(static_cast<std::intptr_t>(s));
}

bool LoopbackSocket::Valid() const noexcept {
    return handle_ != -1;
}

std::uint16_t LoopbackSocket::Port() const noexcept {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (!Valid() ||
        ::getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::Accept() const {
    const NativeSocket s = ::accept(Native(handle_), nullptr, nullptr);
    if (s == kNoSocket) {
        return {};
    }
    SetNoDelay(s);
    return LoopbackSocket(static_cast<std::intptr_t>(s));
}

bool LoopbackSocket::SendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // send may take only part of the data: if 60 of 100 bytes go out, the loop goes round
        // again with the remaining 40.
        const auto sent = ::send(Native(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::ptrdiff_t LoopbackSocket::Receive(char* buffer, std::size_t capacity) const {
    // TCP has no message boundaries, so one call may return part of a message or several together.
    const auto received = ::recv(Native(handle_), buffer, static_cast<int>(capacity), 0);
    return received < 0 ? -1 : static_cast<std::ptrdiff_t>(received);
}

void LoopbackSocket::Close() noexcept {
    // Makes a repeated Close harmless, such as an explicit call followed by the destructor.
    if (Valid()) {
        ::shutdown(Native(handle_), kShutdownBoth);
        CloseNative(Native(handle_));
        handle_ = -1;
    }
}

}  // namespace tavikcan_bench
