/*
 * Runs a small TCP server on loopback that talks in `< ... >` messages and serves one client at a
 * time. The constructor binds and listens before it starts the thread, so the port is known and
 * clients can connect as soon as the object exists. On that thread, Serve accepts a client, cuts
 * its byte stream into messages, logs each one under the mutex and answers according to the mode.
 * Waits are short polls, so the loops notice the stop flag that the destructor sets before it
 * joins the thread.
 */
#if defined(_WIN32)
// Before anything that may pull in windows.h (the threads header does on MinGW).
#include <winsock2.h>
#endif
#include "stock_daemon.h"

#include <chrono>

#if defined(_WIN32)
#include <winsock2.h>
using SocketLength = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketLength = socklen_t;
#endif

namespace open_driver_test {

namespace {

#if defined(_WIN32)
using Native = SOCKET;
void CloseNative(Native s) {
    ::closesocket(s);
}
// Returns a positive number when the socket has something to report, 0 on time-out and a negative
// number on error.
int PollOne(Native s, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = POLLRDNORM;
    return ::WSAPoll(&entry, 1, timeoutMs);
}
#else
using Native = int;
void CloseNative(Native s) {
    ::close(s);
}
int PollOne(Native s, int timeoutMs) {
    pollfd entry{s, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs);
}
#endif

void SendText(Native s, const std::string& text) {
    ::send(s, text.data(), static_cast<int>(text.size()), 0);
}

}  // namespace

StockDaemon::StockDaemon(Mode mode) : mode_(mode) {
#if defined(_WIN32)
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    Native s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port stays 0 and bind picks a free one.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    ::listen(s, 4);
    // Overwrites sa with the address actually bound, which is where the chosen port comes from.
    SocketLength length = sizeof(sa);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    // Stored as an integer wide enough for either platform's socket type, so the header needs no
    // socket headers.
    listener_ = static_cast<std::intptr_t>(s);
    // Started last, because Serve reads listener_ without a lock.
    thread_ = std::thread([this] { Serve(); });
}

// Joins before closing, so Serve never polls a closed listener. An idle loop sees the flag within
// about 50 ms.
StockDaemon::~StockDaemon() {
    stop_.store(true);
    thread_.join();
    CloseNative(static_cast<Native>(listener_));
}

std::vector<std::string> StockDaemon::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void StockDaemon::Serve() {
    const Native listener = static_cast<Native>(listener_);
    while (!stop_.load()) {
        if (PollOne(listener, 50) <= 0) {
            continue;
        }
        Native client = ::accept(listener, nullptr, nullptr);
        if (mode_ == Mode::kStock) {
            SendText(client, "< hi >");
        }
        std::string pending;
        while (!stop_.load()) {
            int ready = PollOne(client, 50);
            // Only a time-out polls again. An error or a hang-up falls through to recv, whose
            // result of 0 or less ends this client and returns to accepting.
            if (ready == 0) {
                continue;
            }
            char buffer[512];
            int got = static_cast<int>(::recv(client, buffer, sizeof(buffer), 0));
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            // TCP keeps no message boundaries: "< op" followed by "en can0 >< rawmode >" must give
            // two messages, so an unfinished tail stays in pending for the next read.
            std::size_t end;
            while ((end = pending.find('>')) != std::string::npos) {
                std::string message = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                {
                    // Logged before the answer goes out, so a client that has its answer finds the
                    // command in Received(). In mute mode messages are logged as well.
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(message);
                }
                if (mode_ == Mode::kMute) {
                    continue;
                }
                // An open command carries a bus name, so only its start is compared; rawmode must
                // match in full.
                if (message.find("< open ") == 0 || message == "< rawmode >") {
                    SendText(client, "< ok >");
                } else if (message.find("< send ") != 0) {
                    SendText(client, "< error unknown command >");
                }
            }
        }
        CloseNative(client);
    }
}

}  // namespace open_driver_test
