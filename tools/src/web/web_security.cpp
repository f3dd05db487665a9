/*
 * Makes the random token and decides whether a request's Host, Origin and token fit this server.
 * The RequestGuard constructor fixes the accepted Host texts once from the listen host and the
 * port, and the checks afterwards only read them. OriginAllowed builds on HostAllowed, and Url
 * joins the same host, port and token into the page's address. Hosts are compared as exact text,
 * port included.
 */
#include "web/web_security.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// windows.h before bcrypt.h
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace tavikcan::tool::web {

namespace {

constexpr std::size_t kTokenBytes = 16;

void FillRandom(std::array<unsigned char, kTokenBytes>& bytes) {
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("the system's random source failed");
#else
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal (EINTR), so
        // the loop asks for the rest until the array is full.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system's random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
#endif
}

}  // namespace

std::string MakeToken() {
    std::array<unsigned char, kTokenBytes> bytes{};
    FillRandom(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0x3F becomes "3f".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0F];
    }
    return token;
}

RequestGuard::RequestGuard(std::string listenHost, std::uint16_t port, std::string token)
    : listenHost_(std::move(listenHost)), port_(port), token_(std::move(token)) {
    // An IPv6 address goes in brackets in a Host header and a URL: [::1]:8080.
    if (listenHost_.find(':') != std::string::npos)
        listenHost_ = "[" + listenHost_ + "]";
    const std::string suffix = ":" + std::to_string(port_);
    hosts_ = {listenHost_ + suffix, "localhost" + suffix, "127.0.0.1" + suffix};
}

bool RequestGuard::HostAllowed(std::string_view host) const {
    for (const std::string& allowed : hosts_) {
        if (host == allowed)
            return true;
    }
    return false;
}

bool RequestGuard::OriginAllowed(std::string_view origin, std::string_view host) const {
    if (!HostAllowed(host))
        return false;
    constexpr std::string_view kScheme = "http://";
    // The length test comes first, so the substr calls stay within the text.
    return origin.size() == kScheme.size() + host.size() &&
           origin.substr(0, kScheme.size()) == kScheme && origin.substr(kScheme.size()) == host;
}

bool RequestGuard::TokenMatches(std::string_view given) const {
    // Every byte compared whatever the first difference: the time tells nothing.
    unsigned difference = given.size() == token_.size() ? 0u : 1u;
    // Runs over the token's length, whatever was given. Missing bytes count as 0, but a wrong
    // length has already set `difference`, so padding cannot make a match.
    for (std::size_t i = 0; i < token_.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(token_[i]);
    }
    return difference == 0;
}

std::string RequestGuard::Url() const {
    return "http://" + listenHost_ + ":" + std::to_string(port_) + "/?token=" + token_;
}

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1")
        return true;
    // A dotted IPv4 address of 127.0.0.0/8; a name such as 127.example.com is none.
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        // Without a further dot the part runs to the end, and `start` then passes size() and ends
        // the loop. A trailing dot leaves an empty part, which is refused.
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view part = host.substr(start, dot - start);
        // Length and digits are tested before stoi, which therefore cannot throw.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127"))
            return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace tavikcan::tool::web
