/*
 * Binds a UDP socket to loopback port 0, which makes the system choose an unused port, and reads
 * that number back. The socket is closed before returning, so the port is not reserved: callers
 * should bind it soon.
 */
#include "free_port.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavikcan::tool {

std::uint16_t FreeUdpPort() {
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 0;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return 0;
    }
#else
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    std::uint16_t port = 0;
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // Stays 0 if either call fails; the cleanup below runs in both cases.
        port = ntohs(address.sin_port);
    }
#ifdef _WIN32
    closesocket(s);
    WSACleanup();
#else
    close(s);
#endif
    return port;
}

}  // namespace tavikcan::tool
