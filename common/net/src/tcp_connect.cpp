// The raising form of ConnectTcp, the same on every platform: the time-out form does the
// work.
#include "tavikcan/net/tcp.h"

namespace tavikcan::net {

Socket ConnectTcp(const Ipv4& address, std::uint16_t port, std::chrono::milliseconds timeout) {
    Socket socket;
    const IoStatus status = ConnectTcp(address, port, timeout, socket);
    const std::string prefix = "cannot connect to " + FormatEndpoint(address, port) + ": ";
    switch (status) {
        case IoStatus::kOk:
            return socket;
        case IoStatus::kRefused:
            throw NetError(prefix + "connection refused");
        case IoStatus::kTimeout:
            throw NetError(prefix + "no answer within " + std::to_string(timeout.count()) + " ms");
        default:
            throw NetError(prefix + ErrorText(LastError()));
    }
}

}  // namespace tavikcan::net
