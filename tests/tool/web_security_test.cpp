// The checks of the web server's RequestGuard on their own: which Host and Origin headers
// name the server (an IPv6 listen address included, which the end-to-end tests cannot
// bind on every machine), the token's comparison and form.
#include "web/web_security.h"

#include <gtest/gtest.h>

#include <regex>

namespace tavikcan::tool::web {
namespace {

TEST(WebSecurity, HostAndOriginMustNameTheServer) {
    const RequestGuard v4("127.0.0.1", 8080, "t");
    const RequestGuard v6("::1", 8080, "t");
    const RequestGuard other("127.0.0.2", 8080, "t");
    struct Case {
        const RequestGuard& guard;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {v4, "127.0.0.1:8080", true},    {v4, "localhost:8080", true},
        {v4, "127.0.0.1", false},        {v4, "127.0.0.1:80", false},
        {v4, "127.0.0.1:8080 ", false},  {v4, "evil.example:8080", false},
        {v4, "LOCALHOST:8080", false},   {v4, "", false},
        {v6, "[::1]:8080", true},        {v6, "::1:8080", false},
        {other, "127.0.0.2:8080", true}, {other, "127.0.0.1:8080", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.guard.HostAllowed(c.host), c.allowed);
        // The Origin of the page is the request's own Host, nothing else.
        EXPECT_EQ(c.guard.OriginAllowed(std::string("http://") + c.host, c.host), c.allowed);
    }
    EXPECT_FALSE(v4.OriginAllowed("https://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_FALSE(v4.OriginAllowed("http://localhost:8080", "127.0.0.1:8080"));
    EXPECT_FALSE(v4.OriginAllowed("http://evil.example:8080", "evil.example:8080"));
    EXPECT_FALSE(v4.OriginAllowed("null", "127.0.0.1:8080"));
    EXPECT_EQ(v6.Url(), "http://[::1]:8080/?token=t");
}

TEST(WebSecurity, TheTokenIsMatchedWholeAndNewEachTime) {
    const std::string token = MakeToken();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_NE(MakeToken(), token);
    const RequestGuard guard("127.0.0.1", 1, token);
    EXPECT_TRUE(guard.TokenMatches(token));
    for (const std::string& wrong : {std::string(), token.substr(1), token + "0",
                                     std::string(32, '0'), token.substr(0, 31) + "g"})
        EXPECT_FALSE(guard.TokenMatches(wrong)) << wrong;
}

TEST(WebSecurity, LoopbackAddresses) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "192.0.2.1", "::", "128.0.0.1", "localhost.evil",
                             "127.example.com", "127.0.0", "127.0.0.256", "127.0.0.1.5"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace tavikcan::tool::web
