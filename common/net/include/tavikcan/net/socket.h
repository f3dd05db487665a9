#pragma once

// One socket of the OS (BSD sockets on POSIX, Winsock2 on Windows), owned, and what is
// done with any connected socket: options, non-blocking and time-out sends and receives,
// shutdown. tcp.h, udp.h and poll.h make and wait on sockets.
//
// Nothing here keeps state besides the handle, so one thread may receive on a socket
// while another sends on it. Close (and the destructor, and a move onto the socket) must
// not race with any other use: the owner stops its I/O threads first. ShutdownBoth may
// be called from any thread to end a receive that waits on another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavikcan::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// A socket that cannot be made, bound or connected, by the functions that raise errors.
class NetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Starts the OS socket layer once per process (WSAStartup on Windows; nothing on POSIX)
// and leaves it running: a WSACleanup at unload could pull sockets away from another
// part of the host process. True when sockets can be used. Every function that makes a
// socket calls it; thread-safe.
bool StartSockets();

// The last socket error of this thread (errno, WSAGetLastError) and its text.
int LastError();
std::string ErrorText(int error);

// Owns one socket; closes it on destruction. Move-only.
class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket native) : native_(native) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : native_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const { return native_ != kInvalid; }
    NativeSocket Native() const { return native_; }
    NativeSocket Release();
    void Close();

  private:
#ifdef _WIN32
    static constexpr NativeSocket kInvalid = ~NativeSocket{0};  // INVALID_SOCKET
#else
    static constexpr NativeSocket kInvalid = -1;
#endif
    NativeSocket native_ = kInvalid;
};

// Socket options; false when the OS refused.
bool SetNonBlocking(const Socket& socket);
bool SetNoDelay(const Socket& socket);
bool SetKeepAlive(const Socket& socket);

// The local port a socket is bound to; 0 when it cannot be told.
std::uint16_t LocalPort(const Socket& socket);

// Result of a non-blocking send or receive.
struct IoResult {
    std::size_t bytes = 0;
    bool would_block = false;
    bool closed = false;  // orderly shutdown by the peer (receive) or a hard error
    std::string error;    // set on a hard error
};
IoResult Receive(const Socket& socket, std::span<std::uint8_t> buffer);
IoResult Send(const Socket& socket, std::span<const std::uint8_t> data);

// Results of the operations that wait up to a time-out.
enum class IoStatus {
    kOk,
    kTimeout,
    kClosed,   // the peer closed the connection (or it was shut down locally)
    kRefused,  // connect: nobody listens there
    kError,    // any other failure of the socket
};

// Sends all of `data` on a non-blocking socket, waiting for room up to `timeout` in all.
// kTimeout may leave a part of it sent.
IoStatus SendAll(const Socket& socket, std::string_view data, std::chrono::milliseconds timeout);
// kOk with received > 0, or kTimeout / kClosed / kError. Data that is already there is
// read without a wait first: under load the next batch has usually arrived by the time
// the last one is handled.
IoStatus ReceiveFor(const Socket& socket, std::span<char> buffer, std::size_t& received,
                    std::chrono::milliseconds timeout);

// Ends our sending direction (FIN after what is queued), so that a close right after does
// not reset the connection and destroy the last reply before the peer reads it.
void ShutdownSend(const Socket& socket);
// Ends both directions; a receive waiting on another thread returns kClosed.
void ShutdownBoth(const Socket& socket);

}  // namespace tavikcan::net
