// What keeps the web server to its own page: the Host header of every request must name
// this server (a page elsewhere cannot reach it through DNS rebinding), every request
// that changes something must carry the token the program printed and, with an Origin
// header, come from the server's own origin. Plain functions and constant data after
// construction: safe from every HTTP worker thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::tool::web {

// 128 bits from the operating system's random source (getrandom, BCryptGenRandom), as
// 32 lower-case hexadecimal digits. Raises std::runtime_error when the source fails:
// the server never runs with a guessable token.
std::string MakeToken();

class RequestGuard {
  public:
    // `listenHost` as the server is bound ("127.0.0.1"), `port` the bound port.
    RequestGuard(std::string listenHost, std::uint16_t port, std::string token);

    // The Host header names the listen address, localhost or 127.0.0.1 with the port.
    bool HostAllowed(std::string_view host) const;
    // An Origin header (when there is one) is this server as the request's Host names it.
    bool OriginAllowed(std::string_view origin, std::string_view host) const;
    // The X-Token header is the token (compared in constant time).
    bool TokenMatches(std::string_view given) const;

    const std::string& Token() const { return token_; }
    // "http://127.0.0.1:8080/?token=..."
    std::string Url() const;

  private:
    std::string listenHost_;
    std::uint16_t port_;
    std::string token_;
    std::vector<std::string> hosts_;
};

// True for a listen address the outside cannot reach: 127.0.0.0/8, localhost, ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace tavikcan::tool::web
