// `tavikcan web` against the simulator, through its HTTP API as a script would use it:
// the state lists the nodes, NMT and SDO act on them, the stream carries batches of the
// trace and of PDO values by name, Ctrl-C ends it with a client still streaming, and
// every refusal of a request from elsewhere (Host, token, Origin, paths).
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "frame_test_helpers.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts the `web` command against the fixture's simulator and checks it from two sides: the HTTP
// answers, and the entries and states of the simulated nodes. StartWeb has to come first, since it
// fills in the port, token and client that State, ReadStream and Post use. Reads go without the
// token, while changes carry TokenHeader. Effects that arrive over the bus or from a job are
// awaited by polling the state or reading the event stream, both bounded by this limit.
constexpr auto kReady = 20s;  // generous: a loaded machine, a sanitizer build

// The tool's `web` command on a free loopback port, with the URL it printed.
class WebTest : public ToolTest {
  protected:
    void StartWeb(std::vector<std::string> extra = {}) {
        // Port 0 lets the system choose, so tests running side by side do not collide; the real
        // port is then taken from the URL the tool prints.
        std::vector<std::string> args = {"web", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        web = Start(args);
        ASSERT_TRUE(web->WaitForOutput("\n", kReady)) << web->Out() << web->Err();
        const std::string line = web->Out().substr(0, web->Out().find('\n'));
        std::smatch match;
        const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
        ASSERT_TRUE(std::regex_match(line, match, url)) << line;
        port = std::stoi(match[1].str());
        token = match[2].str();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(10, 0);
        client->set_url_encode(false);  // the paths go out as the tests write them
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    json State() {
        const auto result = client->Get("/api/state");
        EXPECT_TRUE(result) << "no answer";
        if (!result)
            return json::object();
        EXPECT_EQ(result->status, 200) << result->body;
        return json::parse(result->body);
    }

    // Polls the state until `done` holds (true), or the deadline.
    template <class Condition>
    bool WaitForState(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + kReady;
        while (std::chrono::steady_clock::now() < deadline) {
            // The state is a temporary here, so a pointer that NodeOf returns into it must not be
            // kept after done returns. The deadline is looked at between polls and does not cut a
            // request short.
            if (done(State()))
                return true;
            std::this_thread::sleep_for(20ms);  // a poll's pace, not a wait for an event
        }
        return false;
    }

    // The result points into the state passed in, which has to outlive it; a node that is not in
    // the list gives nullptr.
    static const json* NodeOf(const json& state, int node) {
        for (const json& view : state["nodes"])
            if (view["node"] == node)
                return &view;
        return nullptr;
    }

    // Reads the stream's batches until `done(batch)` is true or the deadline; false then.
    template <class Done>
    bool ReadStream(Done done) {
        // A separate client, since the stream occupies its connection until it ends; the shared
        // one stays free for other requests.
        httplib::Client stream("127.0.0.1", port);
        stream.set_read_timeout(10, 0);
        std::string buffer;
        bool finished = false;
        const auto deadline = std::chrono::steady_clock::now() + kReady;
        stream.Get("/api/stream", [&](const char* data, std::size_t size) {
            buffer.append(data, size);
            // A chunk may hold part of an event or several. The buffer joins the pieces, and an
            // event is complete at its blank line, so the loop cuts there and leaves the rest for
            // the next chunk. Once done has returned true, further batches are not passed on.
            for (std::size_t end; !finished && (end = buffer.find("\n\n")) != std::string::npos;) {
                const std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                const std::size_t at = event.find("data: ");
                if (event.rfind("event: batch\n", 0) == 0 && at != std::string::npos)
                    finished = done(json::parse(event.substr(at + 6)));
            }
            // Returning false makes Get stop. The deadline is checked as data arrives; on a silent
            // stream the 10-second read timeout ends the call instead.
            return !finished && std::chrono::steady_clock::now() < deadline;
        });
        return finished;
    }

    // The result is empty when no answer came, which is why the tests assert it before looking at
    // the status.
    httplib::Result Post(const std::string& path, const json& body, httplib::Headers headers) {
        return client->Post(path.c_str(), headers, body.dump(), "application/json");
    }
    httplib::Headers TokenHeader() const { return {{"X-Token", token}}; }

    std::unique_ptr<ToolProcess> web;
    std::unique_ptr<httplib::Client> client;
    int port = 0;
    std::string token;
};

TEST_F(WebTest, StateListsTheNodesAndNmtStopTurnsTheirState) {
    StartWeb();
    // An early poll may not list both nodes yet, hence the null checks before their fields are
    // read.
    ASSERT_TRUE(WaitForState([](const json& state) {
        const json* five = NodeOf(state, 5);
        const json* six = NodeOf(state, 6);
        return five && six && (*five)["stateName"] == "pre-operational" &&
               (*six)["heartbeat"] == "ok";
    })) << State().dump();
    const json state = State();
    EXPECT_EQ(state["bridge"]["capture"], true);
    EXPECT_TRUE(state["bus"].contains("byService"));
    EXPECT_TRUE(state["network"].is_null());

    const auto stop = Post("/api/nmt", {{"node", 5}, {"command", "stop"}}, TokenHeader());
    ASSERT_TRUE(stop);
    ASSERT_EQ(stop->status, 200) << stop->body;
    // The 200 says that the command was taken; the new state may show up later, so it is polled
    // for. Node 6 must stay pre-operational, which proves that the stop went to one node and not
    // to the whole bus.
    EXPECT_TRUE(WaitForState([](const json& s) {
        const json* five = NodeOf(s, 5);
        return five && (*five)["stateName"] == "stopped";
    })) << State().dump();
    EXPECT_EQ(simulator->GetNode(6).State(), sim::NmtState::kPreOperational);

    const auto bad = Post("/api/nmt", {{"node", 5}, {"command", "halt"}}, TokenHeader());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(json::parse(bad->body)["error"].get<std::string>().find("halt"), std::string::npos);
}

TEST_F(WebTest, SdoWritesArriveInTheNodeAndAbortsComeInWords) {
    StartWeb({"--eds", "5=" TAVIKCAN_SIM_EDS_DIR "/io_device_401.eds"});
    // Typed by the node's EDS (node 5), by the request (node 6).
    const auto write = Post(
        "/api/sdo", {{"node", 5}, {"index", "0x1017"}, {"sub", 0}, {"value", 321}}, TokenHeader());
    // No type was sent: the EDS given for node 5 supplies it. Index and value may each be a number
    // or a string, as this write and the next show between them; 0x1F4 in the next one is 256 + 15
    // * 16 + 4 = 500.
    ASSERT_TRUE(write);
    ASSERT_EQ(write->status, 200) << write->body;
    EXPECT_EQ(simulator->GetNode(5).ReadUnsigned(0x1017, 0), 321u);
    const auto typed =
        Post("/api/sdo",
             {{"node", 6}, {"index", 0x1017}, {"sub", 0}, {"type", "u16"}, {"value", "0x1F4"}},
             TokenHeader());
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->status, 200) << typed->body;
    EXPECT_EQ(simulator->GetNode(6).ReadUnsigned(0x1017, 0), 500u);

    const auto read = client->Get("/api/sdo?node=5&index=0x1017&sub=0");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_EQ(json::parse(read->body)["value"], 321);

    // Status 502 says that the node refused, not the server. The abort code is a JSON number here,
    // unlike the hexadecimal string that `sdo read --json` prints.
    const auto absent = client->Get("/api/sdo?node=5&index=0x5555&sub=0");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->status, 502);
    const json abort = json::parse(absent->body);
    EXPECT_EQ(abort["abortCode"], 0x06020000);
    EXPECT_EQ(abort["abortText"], "object does not exist in the object dictionary");

    const auto objects = client->Get("/api/nodes/5/objects");
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->status, 200);
    bool heartbeat = false;
    for (const json& object : json::parse(objects->body))
        heartbeat =
            heartbeat || (object["index"] == "0x1017" && object["subs"][0]["type"] == "u16");
    EXPECT_TRUE(heartbeat) << objects->body;
    const auto none = client->Get("/api/nodes/6/objects");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

// The stream: batches with the bus, trace lines as `monitor --all` words them, and the
// values of a PDO by the names of the node's EDS.
TEST_F(WebTest, TheStreamCarriesTraceLinesAndPdoValuesByName) {
    StartWeb({"--eds", "5=" TAVIKCAN_SIM_EDS_DIR "/io_device_401.eds"});
    std::atomic<bool> stop{false};
    // The test does not start node 5, so this thread supplies the PDOs in its name. It keeps
    // injecting because the stream is opened later and has to catch some.
    std::thread injector([&] {
        while (!stop) {
            simulator->InjectFrame(Frame(0x185, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
            std::this_thread::sleep_for(20ms);  // a steady source of PDOs, not a wait
        }
    });
    int batches = 0;
    bool sawTrace = false;
    bool sawPdo = false;
    // The flags keep what earlier batches showed, since the trace line and the decoded value may
    // come in different batches. At least two batches are required, to show that the stream goes
    // on after the first.
    ReadStream([&](const json& batch) {
        ++batches;
        EXPECT_TRUE(batch.contains("bus") && batch.contains("seq"));
        EXPECT_LE(batch["trace"].size(), 500u);
        for (const json& line : batch["trace"])
            sawTrace = sawTrace ||
                       (line["id"] == "0x185" && line["service"] == "pdo" && line["node"] == 5);
        for (const json& value : batch["pdo"])
            sawPdo = sawPdo || (value["node"] == 5 && value["pdo"] == "TPDO1" &&
                                !value["name"].get<std::string>().empty());
        return sawTrace && sawPdo && batches >= 2;
    });
    stop = true;
    injector.join();
    EXPECT_TRUE(sawTrace);
    EXPECT_TRUE(sawPdo);
    EXPECT_GE(batches, 2);
}

// A watched entry's readings and the SYNC producer's frames come in the stream; each ends
// on request, and a second end is refused.
TEST_F(WebTest, WatchesAndTheSyncProducerComeInTheStream) {
    StartWeb();
    const auto watch =
        Post("/api/watch", {{"node", 5}, {"index", "0x1017"}, {"sub", 0}, {"periodMs", 50}},
             TokenHeader());
    ASSERT_TRUE(watch);
    ASSERT_EQ(watch->status, 200) << watch->body;
    const int id = json::parse(watch->body)["id"];
    const auto sync = Post("/api/sync", {{"action", "start"}, {"periodMs", 10}}, TokenHeader());
    ASSERT_TRUE(sync);
    ASSERT_EQ(sync->status, 200) << sync->body;
    bool sawWatch = false;
    bool sawSync = false;
    EXPECT_TRUE(ReadStream([&](const json& batch) {
        // 200 is the heartbeat time node 5 already holds, as this test has not written 0x1017; a
        // reading counts only when its error is null.
        for (const json& reading : batch["watch"])
            sawWatch = sawWatch || (reading["id"] == id && reading["value"] == 200 &&
                                    reading["error"].is_null());
        for (const json& line : batch["trace"])
            sawSync = sawSync || (line["service"] == "sync" && line["sent"] == true);
        return sawWatch && sawSync;
    })) << "watch "
        << sawWatch << ", sync " << sawSync;

    const auto stopped = Post("/api/sync", {{"action", "stop"}}, TokenHeader());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    // Stopping a producer that is not running is a conflict (409), while a watch already removed
    // is no longer found (404).
    const auto again = Post("/api/sync", {{"action", "stop"}}, TokenHeader());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
    const std::string watchPath = "/api/watch/" + std::to_string(id);
    const auto removed = client->Delete(watchPath.c_str(), TokenHeader());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    const auto gone = client->Delete(watchPath.c_str(), TokenHeader());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

// The long actions are jobs: an SDO file download and a DCF end in the stream with their
// result, and what they wrote is in the node; a refused download ends with the abort.
TEST_F(WebTest, JobsEndInTheStreamWithTheirResult) {
    StartWeb();
    // The body is the entry's raw bytes, low byte first: 2C 01 is 0x012C = 300, the value checked
    // in the node at the end.
    const auto download = client->Post("/api/sdo/file?node=6&index=0x1017&sub=0", TokenHeader(),
                                       std::string("\x2C\x01", 2), "application/octet-stream");
    ASSERT_TRUE(download);
    ASSERT_EQ(download->status, 200) << download->body;
    const auto refused =
        client->Post("/api/sdo/file?node=6&index=0x1000&sub=0", TokenHeader(),
                     std::string("\x01\x02\x03\x04", 4), "application/octet-stream");
    ASSERT_TRUE(refused);
    // The download to 0x1000 is accepted with 200 all the same: the answer confirms that a job
    // began, and the node's abort arrives later as that job's error.
    ASSERT_EQ(refused->status, 200) << refused->body;
    const std::string dcf =
        "[1017]\nParameterName=Producer heartbeat time\nObjectType=0x7\nDataType=0x0006\n"
        "AccessType=rw\nParameterValue=250\n";
    const auto applied = client->Post("/api/dcf?node=5", TokenHeader(), dcf, "text/plain");
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->status, 200) << applied->body;
    // Text that cannot be read as a DCF is turned down at once with 400 and starts no job, so
    // three jobs are awaited below, not four.
    const auto bad =
        client->Post("/api/dcf?node=5", TokenHeader(), std::string("no DCF"), "text/plain");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << bad->body;

    const int downloadId = json::parse(download->body)["id"];
    const int refusedId = json::parse(refused->body)["id"];
    const int dcfId = json::parse(applied->body)["id"];
    // Keyed by job id, so a job reported as done in more than one batch counts once. The stream is
    // opened after the jobs were posted; the test relies on a job that has ended by then still
    // being reported.
    std::map<int, json> ended;
    EXPECT_TRUE(ReadStream([&](const json& batch) {
        for (const json& job : batch["jobs"])
            if (job["done"] == true)
                ended[job["id"]] = job;
        return ended.size() == 3;
    })) << ended.size();
    EXPECT_EQ(ended[downloadId]["kind"], "sdo-download");
    EXPECT_TRUE(ended[downloadId]["error"].is_null()) << ended[downloadId];
    EXPECT_EQ(ended[downloadId]["progress"], 1.0);
    EXPECT_EQ(simulator->GetNode(6).ReadUnsigned(0x1017, 0), 300u);
    EXPECT_TRUE(Contains(ended[refusedId]["error"].get<std::string>(), "abort 0x0601"))
        << ended[refusedId];
    EXPECT_EQ(ended[dcfId]["kind"], "dcf");
    EXPECT_EQ(ended[dcfId]["result"]["succeeded"], true) << ended[dcfId];
    EXPECT_EQ(ended[dcfId]["result"]["written"], 1);
    EXPECT_EQ(simulator->GetNode(5).ReadUnsigned(0x1017, 0), 250u);

    const auto noNetwork = Post("/api/boot", json::object(), TokenHeader());
    ASSERT_TRUE(noNetwork);
    EXPECT_EQ(noNetwork->status, 409) << noNetwork->body;
}

// The boot of --network: each slave's report comes to its node in the state, a failure
// with its letter in words; the network file names the nodes.
TEST_F(WebTest, TheBootOfTheNetworkFileReportsEachNode) {
    // Node 7 joins the simulator, while the test adds no node 9 and names it in the network file
    // alone, so one boot succeeds and the other has to fail.
    simulator->AddEdsNode(7, std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tool_web_test_" + std::to_string(simulator->Port()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "network.yml";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the tool reads it. Short timeouts and no SDO retries keep the wait for the absent
    // node brief.
    std::ofstream(path) << "options:\n  dcf_path: "
                        << std::filesystem::absolute(TAVIKCAN_SIM_EDS_DIR).string() << "\n"
                        << "master:\n  node_id: 1\n  sdo_timeout: 300\n  sdo_retries: 0\n"
                        << "  boot_up_timeout: 2000\n"
                        << "motor:\n  dcf: io_device_401.eds\n  node_id: 7\n  mandatory: true\n"
                        << "absent:\n  dcf: io_device_401.eds\n  node_id: 9\n  mandatory: true\n";
    StartWeb({"--network", path.string()});
    const auto boot = Post("/api/boot", json::object(), TokenHeader());
    ASSERT_TRUE(boot);
    ASSERT_EQ(boot->status, 200) << boot->body;
    json result;
    EXPECT_TRUE(ReadStream([&](const json& batch) {
        for (const json& job : batch["jobs"])
            if (job["done"] == true)
                result = job;
        return !result.is_null();
    }));
    EXPECT_EQ(result["kind"], "boot");
    // Both slaves are mandatory, so the absent one makes the whole boot fail although the other is
    // booted.
    EXPECT_EQ(result["result"]["succeeded"], false) << result;
    const json state = State();
    EXPECT_TRUE(Contains(state["network"].get<std::string>(), "network.yml"));
    const json* motor = NodeOf(state, 7);
    const json* absent = NodeOf(state, 9);
    ASSERT_TRUE(motor && absent) << state.dump();
    EXPECT_EQ((*motor)["name"], "motor");
    EXPECT_EQ((*motor)["boot"]["result"], "booted") << (*motor)["boot"];
    EXPECT_EQ((*absent)["boot"]["letter"], "B") << (*absent)["boot"];
    EXPECT_FALSE((*absent)["boot"]["meaning"].get<std::string>().empty());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Ctrl-C ends the server at once, a client that still streams included.
TEST_F(WebTest, InterruptEndsTheServerWithAStreamOpen) {
    StartWeb();
    std::atomic<bool> streaming{false};
    std::thread streamer([&] {
        httplib::Client stream("127.0.0.1", port);
        // Longer than the 20 seconds allowed for the tool to end, so the client does not drop the
        // stream first and hide a server that waits for it.
        stream.set_read_timeout(60, 0);
        stream.Get("/api/stream", [&](const char*, std::size_t) {
            streaming = true;
            return true;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + kReady;
    // The interrupt has to wait for the first data; otherwise it could reach a server with no
    // stream open.
    while (!streaming && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(streaming);
    web->Interrupt();
    const ToolRun run = web->Finish(kReady);
    // The streamer's receiver keeps returning true, so its Get goes on until the server closes the
    // connection or the read times out; joined before the interrupt, it would hold up the test.
    streamer.join();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// A bridge that goes away ends the server with exit code 4 and the reason.
TEST_F(WebTest, TheBridgeGoingAwayEndsTheServer) {
    StartWeb();
    // Nothing interrupts the tool here: it has to notice the lost bridge and end by itself within
    // the limit. Exit code 4 is also the one for a bridge that cannot be reached.
    simulator->Stop();
    const ToolRun run = web->Finish(kReady);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_TRUE(Contains(run.err, "went away")) << run.err;
}

// Each refusal, beside the same request allowed.
TEST_F(WebTest, RequestsFromElsewhereAreRefused) {
    StartWeb();
    const std::string portText = std::to_string(port);
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::string own = "http://" + Host();
    // The Host is checked, port included, even on reads that need no token. A change needs the
    // exact token, and an Origin that is sent has to be the server's own. The DELETE names a watch
    // that this test did not create, yet expects 403 and not 404: the token comes before the
    // lookup. Paths outside the served files give 404 whether or not their dots and slashes are
    // encoded.
    const std::vector<Case> cases = {
        {"the page", "GET", "/", {}, 200},
        {"the page as localhost", "GET", "/app.js", {{"Host", "localhost:" + portText}}, 200},
        {"a foreign Host", "GET", "/api/state", {{"Host", "example.com"}}, 403},
        {"DNS rebinding", "GET", "/api/state", {{"Host", "evil.example:" + portText}}, 403},
        {"another port", "GET", "/", {{"Host", "127.0.0.1:1"}}, 403},
        {"a change with the token", "POST", "/api/nmt", {{"X-Token", token}, {"Origin", own}}, 200},
        {"a change without the token", "POST", "/api/nmt", {}, 403},
        {"a wrong token", "POST", "/api/nmt", {{"X-Token", std::string(32, '0')}}, 403},
        {"a token one digit short", "POST", "/api/nmt", {{"X-Token", token.substr(1)}}, 403},
        {"a foreign Origin",
         "POST",
         "/api/nmt",
         {{"X-Token", token}, {"Origin", "http://evil.example"}},
         403},
        {"the Origin of another port",
         "POST",
         "/api/nmt",
         {{"X-Token", token}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"a DELETE without the token", "DELETE", "/api/watch/1", {}, 403},
        {"an unknown path", "GET", "/secret.txt", {}, 404},
        {"a path out of the tree", "GET", "/../CMakeLists.txt", {}, 404},
        {"an encoded path out of the tree", "GET", "/%2e%2e/CMakeLists.txt", {}, 404},
        {"an encoded file of the tree", "GET", "/%2e%2e%2fCMakeLists.txt", {}, 404},
    };
    // The POSTs share this valid command, so a refusal has to come from the headers. It addresses
    // node 7, so the allowed case leaves nodes 5 and 6 as they are.
    const std::string nmt = json{{"node", 7}, {"command", "start"}}.dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Result result =
            c.method == "GET"    ? client->Get(c.path.c_str(), c.headers)
            : c.method == "POST" ? client->Post(c.path.c_str(), c.headers, nmt, "application/json")
                                 : client->Delete(c.path.c_str(), c.headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        if (c.status == 403) {
            EXPECT_TRUE(json::parse(result->body).contains("error"));
        }
    }
    // The token appears only in the URL on stdout, never in what the program logs.
    EXPECT_EQ(web->Err().find(token), std::string::npos);
}

// Uses Run, not StartWeb: the command is expected to fail and end by itself, so there is no URL to
// wait for. The empty stdout shows that no URL, and with it no token, was printed.
TEST_F(WebTest, AnAddressBeyondLoopbackIsWarnedOf) {
    // A documentation address (TEST-NET-1): nothing is bound, the warning comes first.
    const ToolRun run = Run({"web", "--listen", "192.0.2.1:0"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.err, "reachable from other machines")) << run.err;
    EXPECT_TRUE(Contains(run.err, "cannot listen on 192.0.2.1")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

}  // namespace
}  // namespace tavikcan::tool::test
