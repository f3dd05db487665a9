/*
 * Turns a host name into four address bytes through a blocking getaddrinfo call, skipped when the
 * text already parses as an address. Failures come back as nullopt plus a text; success leaves the
 * caller's error string untouched. On Windows a lookup holds its own Winsock reference until the
 * resolver's list is freed.
 */
#include "tavikcan/net/resolve.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace tavikcan::net {

namespace {

// getaddrinfo's answer, freed with its scope.
struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    // A copy would free the same list twice.
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
};

std::string ResolverText(int code) {
#ifdef _WIN32
    // gai_strerror is not thread-safe on Windows; the code's own words are enough.
    switch (code) {
        case WSAHOST_NOT_FOUND:
            return "no such host";
        case WSATRY_AGAIN:
            return "the name server did not answer (try again)";
        case WSANO_DATA:
            return "the name has no IPv4 address";
        default:
            return "error " + std::to_string(code);
    }
#else
    return gai_strerror(code);
#endif
}

}  // namespace

std::optional<Ipv4> ResolveIpv4(const std::string& host, std::string& error) {
    if (const auto address = ParseIpv4(host)) {
        return address;
    }
    // getaddrinfo takes a C string, so "a\0b" would be looked up as "a".
    if (host.empty() || host.find('\0') != std::string::npos) {
        error = "no host name";
        return std::nullopt;
    }
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "the socket library cannot start";
        return std::nullopt;
    }
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } cleanup;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    // Declared after cleanup, so destroyed before it: freeaddrinfo runs while Winsock is still
    // started.
    AddressList list;
    if (const int code = getaddrinfo(host.c_str(), nullptr, &hints, &list.first); code != 0) {
        error = ResolverText(code);
        return std::nullopt;
    }
    for (const addrinfo* entry = list.first; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            Ipv4 ip{};
            std::memcpy(ip.data(), &address.sin_addr, ip.size());
            return ip;
        }
    }
    error = "the name has no IPv4 address";
    return std::nullopt;
}

}  // namespace tavikcan::net
