// The HTTP side of `tavikcan web`: the fixed table of the page's files, the JSON API
// (docs/web-api.md) on WebBackend and NetworkView, and the stream of batches (Server-Sent
// Events), each request checked by RequestGuard first.
//
// Threading: cpp-httplib runs each connection on a worker thread of its pool; Listen
// blocks its caller (a thread of the command's) until Stop. Stop may come from any
// thread: it ends the stream loops first (they would keep their connections, and so the
// pool, busy for ever), then the server.
#pragma once

#include <memory>
#include <string>

#include "json_output.h"
#include "tavikcan/master/network_view.h"
#include "web/web_backend.h"
#include "web/web_security.h"

namespace tavikcan::tool::web {

struct BridgeInfo {
    std::string host;
    std::string port;  // "" when not known
    std::string bus;
    std::string driver;
};

class WebServer {
  public:
    WebServer(master::NetworkView& view, WebBackend& backend, BridgeInfo bridge);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds `host`:`port` (0: a free port); the port bound. ToolError when it cannot.
    std::uint16_t Bind(const std::string& host, std::uint16_t port);
    // Only after Bind: the guard with the token, for the URL.
    const RequestGuard& Guard() const { return *guard_; }
    // Serves until Stop.
    void Listen();
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<RequestGuard> guard_;
};

}  // namespace tavikcan::tool::web
