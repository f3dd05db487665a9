/*
 * Serves the web API and the page's files over HTTP. A request first passes Check, then a route
 * that reads the NetworkView or calls the WebBackend; bad input is thrown as ApiError, which the
 * Api wrapper turns into a JSON answer. The event stream works differently: each client has a loop
 * with its own cursors that sends, every 50 ms, what is newer than they are. Bind has to come
 * before Listen, because it creates the guard and installs the check and the routes. Stop wakes
 * the stream loops through a flag shared under a mutex, then stops the HTTP server.
 */
#include "web/web_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

#include "errors.h"
#include "output.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/master/bus_frame.h"
#include "web/embedded_files.h"
#include "web/web_json.h"

namespace tavikcan::tool::web {

namespace {

// About 20 batches a second: a value is on the page within 50 ms, and a busy bus costs
// the browser 20 parses a second, not one per frame.
constexpr std::chrono::milliseconds kBatchInterval{50};
// A batch carries at most this many trace lines (the newest; "traceDropped" tells how
// many were left out) and PDO values (thinned evenly per value beyond it).
constexpr std::size_t kTraceLinesPerBatch = 500;
constexpr std::size_t kPdoValuesPerBatch = 4000;
// A file download to a node: no entry of a device comes near it.
constexpr std::size_t kMaxBody = 32u * 1024u * 1024u;

const char* const kJson = "application/json";

void SendJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(JsonLine(body), kJson);
}

// The words may quote bytes of the request, such as its Host header, so they pass through Utf8Text
// before they enter the JSON.
void SendError(httplib::Response& response, int status, const std::string& words) {
    SendJson(response, status, Json{{"error", Utf8Text(words)}});
}

// A number as the API takes it: decimal or 0x-hexadecimal text, or a JSON number.
std::optional<std::int64_t> ParseInteger(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        // A prefix needs at least one character after it. A bare "0x" is read as decimal, stops at
        // the x after one character and is refused below.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const long long value = std::stoll(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        // The whole text must be used up. "0x1F" leaves "1F" to stoll, which uses 2 of 4 - 2
        // characters and passes; "12ab" uses 2 of 4 and is refused.
        if (used != text.size() - (hex ? 2 : 0))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        // stoll throws when there is no digit and when the value does not fit a long long; both
        // count as no number.
        return std::nullopt;
    }
}

// Both bounds are inclusive. Callers cast the result to narrower types right away, so the range
// passed here is what keeps those casts from cutting off bits; widen one only together with the
// other.
std::int64_t Integer(const std::string& text, const char* what, std::int64_t low,
                     std::int64_t high) {
    const auto value = ParseInteger(text);
    if (!value || *value < low || *value > high)
        throw ApiError(400, std::string(what) + " must be a number " + std::to_string(low) + ".." +
                                std::to_string(high) + ", not '" + text + "'");
    return *value;
}

std::int64_t Integer(const Json& json, const char* key, std::int64_t low, std::int64_t high) {
    const auto found = json.find(key);
    if (found == json.end())
        throw ApiError(400, std::string("\"") + key + "\" is missing");
    // A JSON number takes the way through text too, so the range check and its message exist once.
    // A fraction such as 1.5 is no integer and ends in the last throw.
    if (found->is_number_integer())
        return Integer(std::to_string(found->get<std::int64_t>()), key, low, high);
    if (found->is_string())
        return Integer(found->get<std::string>(), key, low, high);
    throw ApiError(400, std::string("\"") + key + "\" must be a number");
}

// A missing key and an explicit null both give the fallback; a value of another type is refused
// rather than converted.
std::string Text(const Json& json, const char* key, const std::string& fallback = "") {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return fallback;
    if (!found->is_string())
        throw ApiError(400, std::string("\"") + key + "\" must be a text");
    return found->get<std::string>();
}

// An optional parameter that is absent comes back as an empty text, the same as one given without
// a value, so callers cannot tell the two apart.
std::string Parameter(const httplib::Request& request, const char* name, bool required = true) {
    if (!request.has_param(name)) {
        if (required)
            throw ApiError(400, std::string("the query needs ") + name + "=");
        return {};
    }
    return request.get_param_value(name);
}

Json Body(const httplib::Request& request) {
    try {
        // An empty body counts as {}, so the caller gets a message naming the missing field
        // instead of a parse error. Arrays and bare values parse but are refused, because the
        // helpers above look fields up by key.
        Json json = Json::parse(request.body.empty() ? std::string("{}") : request.body);
        if (!json.is_object())
            throw ApiError(400, "the body must be a JSON object");
        return json;
    } catch (const Json::exception& error) {
        throw ApiError(400, std::string("the body is no JSON: ") + error.what());
    }
}

// The entry a query names: node=, index=, sub=.
struct EntryQuery {
    int node;
    std::uint16_t index;
    std::uint8_t sub;
};
EntryQuery EntryOf(const httplib::Request& request) {
    // The braces evaluate from left to right, so with several bad parameters the error names the
    // first of node, index and sub. Node 0 is refused here, since an entry is read from or written
    // to one node.
    return {static_cast<int>(Integer(Parameter(request, "node"), "node", 1, 127)),
            static_cast<std::uint16_t>(Integer(Parameter(request, "index"), "index", 0, 0xFFFF)),
            static_cast<std::uint8_t>(Integer(Parameter(request, "sub"), "sub", 0, 0xFF))};
}

// What a write carries as its value, as typed_value's text takes it.
std::string ValueText(const Json& body) {
    // The value always leaves as text, whatever its JSON type: 5 becomes "5" and true becomes
    // "true". Null counts as missing; an array or object falls through to the last throw.
    const auto found = body.find("value");
    if (found == body.end() || found->is_null())
        throw ApiError(400, "\"value\" is missing");
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_boolean())
        return found->get<bool>() ? "true" : "false";
    if (found->is_number())
        return found->dump();
    throw ApiError(400, "\"value\" must be a number, a text or true/false");
}

// Per value name, every k-th of them, so that `values` fits `limit` and each name keeps
// its shape on the chart.
std::vector<master::PdoValue> Thinned(std::vector<master::PdoValue> values, std::size_t limit) {
    if (values.size() <= limit)
        return values;
    // Rounded up, so one value over the limit already gives a step of 2. For 10000 values and a
    // limit of 4000 it is 13999 / 4000 = 3, and a name with 9 values keeps its 1st, 4th and 7th.
    // The limit must not be 0.
    const std::size_t step = (values.size() + limit - 1) / limit;
    std::map<std::tuple<std::uint8_t, std::string, std::string>, std::size_t> seen;
    std::vector<master::PdoValue> kept;
    for (master::PdoValue& value : values) {
        // Counted per node, PDO and name, so equal names on two nodes do not thin each other. A
        // new key starts at 0, which means the first value of each name is kept. The key copies
        // the texts before the value is moved away below.
        std::size_t& count = seen[{value.node, value.pdo, value.name}];
        if (count++ % step == 0)
            kept.push_back(std::move(value));
    }
    return kept;
}

}  // namespace

// What the routes and the stream loops share. The view and the backend are only referenced, so
// their owner must keep them alive as long as the server. The route handlers capture `this`, so an
// Impl has to stay at its address.
struct WebServer::Impl {
    master::NetworkView& view;
    WebBackend& backend;
    BridgeInfo bridge;
    httplib::Server server;
    // Points to the guard WebServer owns and is null until Bind sets it. Check uses it without a
    // test, so no request may be served before that.
    const RequestGuard* guard = nullptr;

    // Guards `stopping`, which the stream loops wait on through streamWake.
    std::mutex mutex;
    std::condition_variable streamWake;
    bool stopping = false;

    Impl(master::NetworkView& v, WebBackend& b, BridgeInfo info)
        : view(v), backend(b), bridge(std::move(info)) {}

    // True while the stream loops may go on; waits `duration` first.
    bool StreamPause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value: false after the full pause, so the loop goes on;
        // true as soon as the server stops, even if the flag was set before the wait began.
        return !streamWake.wait_for(lock, duration, [this] { return stopping; });
    }

    // The parts are fetched one after another with separate calls, so the bus and the node list
    // may stem from slightly different moments.
    Json State() const {
        Json json;
        Json bridgeJson;
        bridgeJson["host"] = bridge.host;
        bridgeJson["port"] = bridge.port;
        bridgeJson["bus"] = bridge.bus;
        bridgeJson["driver"] = Utf8Text(bridge.driver);
        bridgeJson["capture"] = backend.CaptureAvailable();
        bridgeJson["busLoad"] = backend.BusLoadAvailable();
        json["bridge"] = std::move(bridgeJson);
        json["bus"] = BusJson(view.Bus());
        Json nodes = Json::array();
        for (const master::NodeView& node : view.Nodes())
            nodes.push_back(NodeJson(node));
        json["nodes"] = std::move(nodes);
        // Only the file's name goes out, not its directory; without a loaded network the field is
        // null.
        const auto& network = backend.Network();
        json["network"] =
            network ? Json(Utf8Text(cli::PathToUtf8(network->file.filename()))) : Json(nullptr);
        return json;
    }

    // Refusals come before any route: a foreign Host, a change without the token or from
    // another origin.
    httplib::Server::HandlerResponse Check(const httplib::Request& request,
                                           httplib::Response& response) const {
        // A missing header reads as an empty text, which matches no accepted host, as each of
        // those carries a port. "Handled" ends the request with the answer set here; "Unhandled"
        // lets httplib go on to the routes.
        const std::string host = request.get_header_value("Host");
        if (!guard->HostAllowed(host)) {
            SendError(response, 403, "the Host header '" + host + "' does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Reading needs no token, which also lets the page load its files and open the stream. A
        // route that changes something must therefore not be registered with Get, or it would skip
        // the two checks below.
        if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        if (!guard->TokenMatches(request.get_header_value("X-Token"))) {
            SendError(response, 403,
                      "a request that changes something needs the X-Token header of the URL's "
                      "token");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Origin is tested only when sent: a command-line client usually sends none and passes on
        // the token alone.
        if (request.has_header("Origin") &&
            !guard->OriginAllowed(request.get_header_value("Origin"), host)) {
            SendError(response, 403,
                      "the Origin '" + request.get_header_value("Origin") +
                          "' is not this server's page");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Each route's handler: ApiError and the rest into the JSON error answer.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // The returned closure owns the handler. ApiError brings its own status and body; any other
    // std::exception becomes a 500 with its text. Handlers can therefore throw at any point
    // instead of building error answers themselves.
    static httplib::Server::Handler Api(Handler handler) {
        return [handler = std::move(handler)](const httplib::Request& request,
                                              httplib::Response& response) {
            try {
                handler(request, response);
            } catch (const ApiError& error) {
                SendJson(response, error.Status(), error.Body());
            } catch (const std::exception& error) {
                SendError(response, 500, error.what());
            }
        };
    }

    void Routes();
    void Stream(httplib::DataSink& sink);
};

// httplib tries the patterns of a method in the order they were added, so the catch-all Get at the
// end must stay last; placed earlier, it would also take the API's GET requests registered after
// it.
void WebServer::Impl::Routes() {
    server.Get("/api/state",
               Api([this](const auto&, auto& response) { SendJson(response, 200, State()); }));
    server.Get(R"(/api/nodes/(\d+)/emergencies)", Api([this](const auto& request, auto& response) {
                   // The pattern admits digits of any length, so the range is checked here: node
                   // 200 matches the route and gets a 400, not a 404.
                   const auto node = Integer(request.matches[1].str(), "node", 1, 127);
                   Json list = Json::array();
                   for (const auto& emergency : view.Emergencies(static_cast<std::uint8_t>(node)))
                       list.push_back(EmergencyJson(emergency));
                   SendJson(response, 200, list);
               }));
    server.Get(R"(/api/nodes/(\d+)/objects)", Api([this](const auto& request, auto& response) {
                   const auto node = Integer(request.matches[1].str(), "node", 1, 127);
                   const auto eds = view.NodeDescription(static_cast<std::uint8_t>(node));
                   if (!eds)
                       throw ApiError(404, "no EDS for node " + std::to_string(node) + " (--eds " +
                                               std::to_string(node) + "=FILE)");
                   SendJson(response, 200, ObjectsJson(*eds));
               }));
    server.Get("/api/sdo", Api([this](const auto& request, auto& response) {
                   const EntryQuery entry = EntryOf(request);
                   SendJson(response, 200,
                            backend.ReadEntry(entry.node, entry.index, entry.sub,
                                              Parameter(request, "type", false)));
               }));
    server.Post("/api/sdo", Api([this](const auto& request, auto& response) {
                    const Json body = Body(request);
                    // All fields are checked before the backend is called, so a bad one means
                    // nothing is written. The order in which arguments are evaluated is not fixed,
                    // so with several bad fields the error may name any of them.
                    backend.WriteEntry(
                        static_cast<int>(Integer(body, "node", 1, 127)),
                        static_cast<std::uint16_t>(Integer(body, "index", 0, 0xFFFF)),
                        static_cast<std::uint8_t>(Integer(body, "sub", 0, 0xFF)),
                        Text(body, "type"), ValueText(body));
                    SendJson(response, 200, Json{{"ok", true}});
                }));
    server.Post("/api/nmt", Api([this](const auto& request, auto& response) {
                    const Json body = Body(request);
                    // Node 0 is allowed here, unlike in the other routes that act on a node: in an
                    // NMT command it addresses all nodes.
                    backend.Nmt(static_cast<int>(Integer(body, "node", 0, 127)),
                                Text(body, "command"));
                    SendJson(response, 200, Json{{"ok", true}});
                }));
    server.Post("/api/sync", Api([this](const auto& request, auto& response) {
                    const Json body = Body(request);
                    const std::string action = Text(body, "action");
                    // A period is demanded only for "start", from 1 ms up to one hour; "stop"
                    // ignores it.
                    if (action == "start")
                        backend.StartSync(Integer(body, "periodMs", 1, 3600000));
                    else if (action == "stop")
                        backend.StopSync();
                    else
                        throw ApiError(400,
                                       "\"action\" must be start or stop, not '" + action + "'");
                    SendJson(response, 200, Json{{"ok", true}});
                }));
    server.Post("/api/watch", Api([this](const auto& request, auto& response) {
                    const Json body = Body(request);
                    // Without a period a watch gets 500 ms. The lower bound of 50 ms equals the
                    // stream's batch interval. An explicit null is not the same as leaving the key
                    // out: it is refused as no number.
                    const std::int64_t period =
                        body.contains("periodMs") ? Integer(body, "periodMs", 50, 3600000) : 500;
                    const int id = backend.AddWatch(
                        static_cast<int>(Integer(body, "node", 1, 127)),
                        static_cast<std::uint16_t>(Integer(body, "index", 0, 0xFFFF)),
                        static_cast<std::uint8_t>(Integer(body, "sub", 0, 0xFF)),
                        Text(body, "type"), period);
                    SendJson(response, 200, Json{{"id", id}});
                }));
    server.Delete(R"(/api/watch/(\d+))", Api([this](const auto& request, auto& response) {
                      // The upper bound keeps the cast to int below from changing the number,
                      // since the pattern itself sets no limit.
                      const auto id = Integer(request.matches[1].str(), "watch id", 1,
                                              std::numeric_limits<int>::max());
                      if (!backend.RemoveWatch(static_cast<int>(id)))
                          throw ApiError(404, "no watch " + std::to_string(id));
                      SendJson(response, 200, Json{{"ok", true}});
                  }));
    server.Get("/api/pdos", Api([this](const auto&, auto& response) {
                   Json list = Json::array();
                   for (const master::PdoLayout& layout : view.Pdos())
                       list.push_back(PdoLayoutJson(layout));
                   SendJson(response, 200, list);
               }));
    server.Get("/api/sdo/file", Api([this](const auto& request, auto& response) {
                   const EntryQuery entry = EntryOf(request);
                   // Read before the answer is touched, so a failed read still ends as a plain
                   // JSON error without the download header.
                   const std::vector<std::uint8_t> bytes =
                       backend.ReadFileEntry(entry.node, entry.index, entry.sub);
                   response.set_content(std::string(bytes.begin(), bytes.end()),
                                        "application/octet-stream");
                   response.set_header("Content-Disposition", "attachment; filename=\"node" +
                                                                  std::to_string(entry.node) + "-" +
                                                                  Hex(entry.index, 4) + "-" +
                                                                  Hex(entry.sub, 2) + ".bin\"");
               }));
    server.Post("/api/sdo/file", Api([this](const auto& request, auto& response) {
                    const EntryQuery entry = EntryOf(request);
                    // The body is the file's raw content, which is why the entry is named in the
                    // query. The answer carries only the job's id; progress, result and error come
                    // in the stream's "jobs". The DCF, LSS and boot routes below work the same
                    // way.
                    std::vector<std::uint8_t> bytes(request.body.begin(), request.body.end());
                    SendJson(response, 200,
                             Json{{"id", backend.StartFileDownload(entry.node, entry.index,
                                                                   entry.sub, std::move(bytes))}});
                }));
    server.Post("/api/dcf", Api([this](const auto& request, auto& response) {
                    const auto node = Integer(Parameter(request, "node"), "node", 1, 127);
                    SendJson(response, 200,
                             Json{{"id", backend.StartDcf(static_cast<int>(node), request.body)}});
                }));
    server.Post("/api/lss/assign-all", Api([this](const auto&, auto& response) {
                    SendJson(response, 200, Json{{"id", backend.StartAssignAll()}});
                }));
    server.Post("/api/boot", Api([this](const auto&, auto& response) {
                    SendJson(response, 200, Json{{"id", backend.StartBoot()}});
                }));
    server.Get(
        "/api/trace.log", Api([this](const auto& request, auto& response) {
            // A filter left out stays unset and lets every line through; those given must all
            // match.
            std::optional<std::uint32_t> id;
            std::optional<std::uint8_t> node;
            std::optional<master::Service> service;
            // An id is hexadecimal with or without the prefix, so 181 and 0x181 both mean 385. The
            // upper bound is the largest 29-bit CAN identifier. The node filter below reads plain
            // digits as decimal.
            if (const std::string text = Parameter(request, "id", false); !text.empty())
                id = static_cast<std::uint32_t>(
                    Integer(text.rfind("0x", 0) == 0 ? text : "0x" + text, "id", 0, 0x1FFFFFFF));
            if (const std::string text = Parameter(request, "node", false); !text.empty())
                node = static_cast<std::uint8_t>(Integer(text, "node", 0, 127));
            if (const std::string text = Parameter(request, "service", false); !text.empty()) {
                service = master::ParseServiceName(text);
                if (!service)
                    throw ApiError(400, "unknown service '" + text +
                                            "' (nmt, sync, time, emcy, sdo, pdo, hb, lss, other)");
            }
            std::string log;
            for (const master::TraceLine& line : view.TraceSince(0, 0)) {
                // A bus error line never passes an id or service filter. The node filter looks at
                // the line's node alone.
                if (id && (line.busError || line.frame.id != *id))
                    continue;
                if (node && line.node != node)
                    continue;
                if (service && (line.busError || line.service != *service))
                    continue;
                log += line.candump;
                log += '\n';
            }
            response.set_content(log, "text/plain; charset=utf-8");
            response.set_header("Content-Disposition", "attachment; filename=\"trace.log\"");
        }));
    // Not wrapped in Api: this handler only sets up the answer, and the work runs in the provider
    // after it has returned, when a status and JSON error could no longer be sent. An open stream
    // occupies one of httplib's worker threads until it ends.
    server.Get("/api/stream", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        // Asks a proxy in between to pass events on at once instead of collecting them.
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider("text/event-stream",
                                              [this](std::size_t, httplib::DataSink& sink) {
                                                  Stream(sink);
                                                  // Stream returns only when the client is gone or the
                                                  // server stops, so the provider must not be called
                                                  // again.
                                                  return false;
                                              });
    });
    // The page's files, from the fixed table by the exact path; anything else is 404.
    server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        const EmbeddedFile* file = FindEmbeddedFile(request.path);
        if (file == nullptr) {
            SendError(response, 404, "no such file or API: " + request.path);
            return;
        }
        response.set_content(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size(),
                             std::string(file->type).c_str());
        // The browser may keep a copy but has to ask again before using it.
        response.set_header("Cache-Control", "no-cache");
    });
}

// One client's stream, until it goes away or the server stops: a batch every interval
// with what changed since its last one.
void WebServer::Impl::Stream(httplib::DataSink& sink) {
    // The cursors live on this stack, so clients do not affect each other. PDO values and watch
    // readings begin at the present, nodes and jobs at version 0, so that the first batch asks for
    // all of them. Trace lines begin up to 500 back: with 1200 as the last number the cursor
    // starts at 700.
    std::uint64_t seq = 0;
    std::uint64_t traceSeq = 0;
    std::uint64_t pdoSeq = view.LastPdoValueSeq();
    std::uint64_t nodesVersion = 0;
    std::uint64_t watchSeq = backend.LastWatchSeq();
    std::uint64_t jobsVersion = 0;
    // The newest lines kept come first, so that a page opened late shows what just went on.
    if (const std::uint64_t last = view.LastTraceSeq(); last > kTraceLinesPerBatch)
        traceSeq = last - kTraceLinesPerBatch;
    // "retry" makes the browser's EventSource wait 2000 ms before it reconnects. Sent before the
    // first pause, it also ends the loop early for a client that has already left.
    const std::string opening = "retry: 2000\n\n";
    if (!sink.write(opening.data(), opening.size()))
        return;
    while (StreamPause(kBatchInterval)) {
        Json batch;
        batch["seq"] = ++seq;
        batch["bus"] = BusJson(view.Bus());
        // Read before the nodes are fetched. A change in between may then be sent twice, but is
        // not lost, as it would be if the version were read afterwards.
        const std::uint64_t version = view.NodesVersion();
        if (version != nodesVersion) {
            Json nodes = Json::array();
            for (const master::NodeView& node : view.NodesChangedSince(nodesVersion))
                nodes.push_back(NodeJson(node));
            nodesVersion = version;
            if (!nodes.empty())
                batch["nodes"] = std::move(nodes);
        }
        const auto lines =
            view.TraceSince(traceSeq, kTraceLinesPerBatch, master::NetworkView::Page::kNewest);
        Json trace = Json::array();
        std::uint64_t dropped = 0;
        if (!lines.empty()) {
            // The gap between the cursor and the oldest line received. With the cursor at 1000 and
            // 800 new lines, the newest 500 begin at 1301, so 1301 - 1000 - 1 = 300 were left out.
            // The cursor then moves to the last line, and the skipped ones are not sent later.
            dropped = lines.front().seq - traceSeq - 1;
            traceSeq = lines.back().seq;
        }
        for (const master::TraceLine& line : lines)
            trace.push_back(TraceJson(line));
        batch["trace"] = std::move(trace);
        batch["traceDropped"] = dropped;
        auto values = view.PdoValuesSince(pdoSeq, 0);
        Json pdo = Json::array();
        // Taken before the values are moved into Thinned, and from the full list, so values that
        // thinning leaves out are not fetched again.
        if (!values.empty())
            pdoSeq = values.back().seq;
        for (const master::PdoValue& value : Thinned(std::move(values), kPdoValuesPerBatch))
            pdo.push_back(PdoValueJson(value));
        batch["pdo"] = std::move(pdo);
        Json watch = Json::array();
        for (const WatchReading& reading : backend.WatchReadingsSince(watchSeq)) {
            watch.push_back(reading.json);
            // The last reading sets the cursor, so this relies on the backend returning them in
            // rising order.
            watchSeq = reading.seq;
        }
        batch["watch"] = std::move(watch);
        Json jobs = Json::array();
        for (const JobState& job : backend.JobsSince(jobsVersion)) {
            jobs.push_back({{"id", job.id},
                            {"kind", job.kind},
                            {"progress", job.progress},
                            {"done", job.done},
                            {"result", job.result},
                            {"error", job.error.empty() ? Json(nullptr) : Json(job.error)}});
            // The maximum, because jobs need not come in the order of their versions; the cursor
            // must not fall back, or finished jobs would be sent again.
            jobsVersion = std::max(jobsVersion, job.version);
        }
        batch["jobs"] = std::move(jobs);
        // An event ends at the blank line, so the JSON must stay on a single line; a line break
        // inside it would cut the data short.
        const std::string event = "event: batch\ndata: " + JsonLine(batch) + "\n\n";
        if (!sink.is_writable() || !sink.write(event.data(), event.size()))
            return;  // the client went away
    }
}

WebServer::WebServer(master::NetworkView& view, WebBackend& backend, BridgeInfo bridge)
    : impl_(std::make_unique<Impl>(view, backend, std::move(bridge))) {}

// Stop does not wait for Listen to return, so a caller that runs Listen on another thread has to
// join that thread before destroying the server.
WebServer::~WebServer() {
    Stop();
}

std::uint16_t WebServer::Bind(const std::string& host, std::uint16_t port) {
    int bound = -1;
    // Port 0 lets the system choose a free port. Either way `bound` is positive only on success,
    // so one test below covers both.
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(host);
    } else if (impl_->server.bind_to_port(host, port)) {
        bound = port;
    }
    if (bound <= 0)
        throw ToolError(kExitFailure, "cannot listen on " + host + ":" + std::to_string(port) +
                                          " (in use, or no such local address)");
    // Built only now because the accepted Host texts contain the real port, which is unknown
    // before binding when 0 was asked for. Each call makes a new token.
    guard_ = std::make_unique<RequestGuard>(host, static_cast<std::uint16_t>(bound), MakeToken());
    impl_->guard = guard_.get();
    impl_->server.set_payload_max_length(kMaxBody);
    // Installed before Listen accepts anything, so no request reaches a route unchecked.
    impl_->server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return impl_->Check(request, response);
        });
    // Every answer: not framed by another page, the token-bearing URL never passed on.
    impl_->server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                       {"X-Frame-Options", "DENY"},
                                       {"Referrer-Policy", "no-referrer"}});
    impl_->Routes();
    return static_cast<std::uint16_t>(bound);
}

void WebServer::Listen() {
    // Blocks the calling thread until the server is stopped, and needs a successful Bind first.
    impl_->server.listen_after_bind();
}

void WebServer::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so a loop that has just tested the flag and is about to wait cannot
        // miss the wake-up.
        impl_->stopping = true;
        impl_->streamWake.notify_all();
    }
    // After the flag: Listen returns only when its workers are done, and an idle client's stream
    // loop would otherwise keep its worker busy.
    impl_->server.stop();
}

}  // namespace tavikcan::tool::web
