// --json output of every command, read by a strict parser: one JSON document (JSON
// Lines for monitor), valid UTF-8 whatever bytes the devices hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <thread>

#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

using nlohmann::json;

// The whole of `out` as one document; the parser refuses anything else, invalid UTF-8
// included.
json ParseDocument(const std::string& out) {
    // A value-returning function cannot use ASSERT, so a parse failure is recorded and the test
    // goes on with a null document, which is no object and contains no key.
    try {
        return json::parse(out);
    } catch (const json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << out;
        return json();
    }
}

std::vector<json> ParseLines(const std::string& out) {
    std::vector<json> documents;
    std::istringstream lines(out);
    std::string line;
    // Each line has to be a document by itself: an empty line in between fails, as empty text is
    // not JSON, while the newline at the very end adds no further line.
    while (std::getline(lines, line)) {
        documents.push_back(ParseDocument(line));
    }
    return documents;
}

// Bytes that are no UTF-8: a lone continuation byte, an overlong form, a cut sequence,
// bytes that never occur, and a NUL inside.
const std::vector<std::uint8_t> kBinary = {'A',  0x80, 0xC0, 0xAF, 'B',  0xE2, 0x82,
                                           0x00, 0xFF, 0xFE, 'C',  0xC3, 0xA9};

// Each case starts the tool anew and checks exit code and document together. Failing runs count as
// much as good ones: a refused option (exit code 2) or a failed SDO read (6) must still leave an
// object on stdout, with "error" in it.
TEST_F(ToolTest, EveryCommandsJsonIsOneValidDocument) {
    struct Case {
        // At least two words, since the trace below names a case by args[0] and args[1].
        std::vector<std::string> args;
        int exitCode;
        const char* key;  // a key the document has
    };
    // Exit code 5 goes with nodes that were asked for and stayed silent: probing 5 and 42 still
    // gives a "nodes" document but ends with 5, and so does a range in which nobody answers, while
    // "all" ends with 0.
    const Case cases[] = {
        {{"nodes", "--wait", "600", "--json"}, 0, "nodes"},
        {{"nodes", "--probe", "5", "--probe", "42", "--json"}, 5, "nodes"},
        {{"sdo", "read", "5", "1018:01", "--json"}, 0, "value"},
        {{"sdo", "read", "5", "1008", "--type", "str", "--json"}, 0, "value"},
        {{"sdo", "write", "6", "6200:01", "0x5A", "--type", "u8", "--json"}, 0, "written"},
        {{"sdo", "read", "5", "2FFF", "--json"}, 6, "error"},
        {{"nmt", "5", "state", "--json"}, 0, "state"},
        {{"nmt", "all", "preop", "--json"}, 0, "command"},
        {{"info", "--json"}, 0, "firmware"},
        {{"nodes", "--probe", "all", "--json"}, 0, "nodes"},
        {{"nodes", "--probe", "10-20", "--json"}, 5, "nodes"},
        {{"sdo", "read", "5", "1000", "--bogus", "--json"}, 2, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const json document = ParseDocument(run.out);
        EXPECT_TRUE(document.is_object()) << run.out;
        EXPECT_TRUE(document.contains(c.key)) << run.out;
    }

    // scan has to find the bridge through its beacon, so it goes through RunTool, which passes the
    // arguments on just as they stand here.
    auto scan = RunTool(
        {"scan", "--discovery-port", std::to_string(beaconPort), "--window", "600", "--json"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // The parsed value is not const, so an absent key or index is added as null and the comparison
    // fails with the output shown.
    EXPECT_EQ(ParseDocument(scan.out)["bridges"][0]["ip"], "127.0.0.1") << scan.out;

    auto version = RunTool({"--version", "--json"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_TRUE(ParseDocument(version.out)["driver"].contains("path")) << version.out;
}

TEST_F(ToolTest, BinaryStringReadsGiveValidUtf8AndTheRawBytes) {
    // Sub-index 0 of 0x2000 now holds all 13 bytes. The three reads below take the same object as
    // a requested string in JSON, as a guessed type and as text on screen.
    simulator->GetNode(5).Write(0x2000, 0, kBinary);
    auto run = Run({"sdo", "read", "5", "2000", "--type", "str", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json document = ParseDocument(run.out);
    EXPECT_EQ(document["type"], "str");
    // The exact content is found here, the NUL and the broken sequences included; "value" alone
    // could not give it back once replacements stand in it.
    EXPECT_EQ(document["bytes"], "41 80 C0 AF 42 E2 82 00 FF FE 43 C3 A9");
    const std::string text = document["value"].get<std::string>();
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    // 'A' is one byte and U+FFFD three, so the first 4 bytes cover 'A' and the replacement for
    // 0x80. How many replacements the later broken sequences give is left open.
    EXPECT_EQ(text.substr(0, 1 + replacement.size()), "A" + replacement) << text;
    EXPECT_NE(text.find("C\xC3\xA9"), std::string::npos) << "valid UTF-8 is kept: " << text;
    // The length argument is needed: a plain "\0" would make an empty string, which find reports
    // at position 0 of whatever text it searches.
    EXPECT_NE(text.find(std::string("\0", 1)), std::string::npos) << "the inner NUL stays";

    // A guessed type that turns out binary is hexadecimal, and says so.
    auto guessed = Run({"sdo", "read", "5", "2000", "--json"});
    ASSERT_EQ(guessed.exitCode, 0) << guessed.err;
    EXPECT_EQ(ParseDocument(guessed.out)["type"], "hex") << guessed.out;

    // People see the bytes escaped.
    auto shown = Run({"sdo", "read", "5", "2000", "--type", "str"});
    EXPECT_TRUE(Contains(shown.out, "= \"A\\x80\\xC0\\xAFB\\xE2\\x82\\x00\\xFF\\xFEC\\xC3\\xA9\""))
        << shown.out;
}

TEST_F(ToolTest, BinaryDeviceNamesGiveValidUtf8) {
    std::vector<std::uint8_t> name = simulator->GetNode(6).Read(0x1008, 0);
    // The copy below overwrites the start of the name and keeps its length, so the name must have
    // at least the 13 bytes of kBinary.
    ASSERT_GE(name.size(), kBinary.size());
    std::copy(kBinary.begin(), kBinary.end(), name.begin());
    simulator->GetNode(6).Write(0x1008, 0, name);
    auto run = Run({"nodes", "--probe", "6", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json document = ParseDocument(run.out);
    ASSERT_EQ(document["nodes"].size(), 1u) << run.out;
    EXPECT_EQ(document["nodes"][0]["name"].get<std::string>().substr(0, 4), "A\xEF\xBF\xBD");
}

TEST_F(ToolTest, MonitorJsonIsOneValidDocumentPerLine) {
    // CANopen nodes send PDOs only while operational; COB-ID 0x185 is 0x180 plus node id 5.
    simulator->GetNode(5).SetState(sim::NmtState::kOperational);
    auto monitor = Start({"monitor", "--cob-id", "185", "--json"});
    ASSERT_TRUE(monitor->WaitForOutput("{\"type\":\"pdo\"", std::chrono::seconds(20)));
    // Triggered only after a PDO line has been seen, and awaited in turn, so both kinds are in the
    // output before the interrupt ends the run.
    simulator->GetNode(5).TriggerEmergency(0x2310, {0x80, 0xFF, 3, 4, 5});
    ASSERT_TRUE(monitor->WaitForOutput("{\"type\":\"emergency\"", std::chrono::seconds(20)));
    monitor->Interrupt();
    const ToolRun run = monitor->Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto documents = ParseLines(run.out);
    ASSERT_FALSE(documents.empty());
    std::set<std::string> types;
    for (const auto& document : documents) {
        const std::string type = document["type"].get<std::string>();
        types.insert(type);
        if (type == "pdo" || type == "emergency") {
            // Absolute host time, and the bus.
            EXPECT_TRUE(document["time"].is_number()) << document.dump();
            // Seconds since the Unix epoch lie above this bound; seconds counted from the start of
            // the run would lie far below it.
            EXPECT_GT(document["time"].get<double>(), 1.6e9) << document.dump();
            EXPECT_EQ(document["bus"], "can0") << document.dump();
        }
        if (type == "emergency") {
            // An emergency's COB-ID is 0x080 plus the node id, here 5.
            EXPECT_EQ(document["cobId"], "0x085") << document.dump();
            EXPECT_EQ(document["manufacturerData"], "80 FF 03 04 05") << document.dump();
        }
    }
    EXPECT_TRUE(types.count("pdo")) << run.out;
    EXPECT_TRUE(types.count("emergency")) << run.out;
    EXPECT_EQ(documents.back()["type"], "summary") << "the counts come last";
    EXPECT_TRUE(documents.back()["pdoCounts"].contains("0x185")) << run.out;
}

// A bridge that goes away ends the lines with the counts and then the error, each a
// document of its own.
TEST_F(ToolTest, MonitorJsonEndsWithTheErrorWhenTheBridgeGoesAway) {
    simulator->GetNode(5).SetState(sim::NmtState::kOperational);
    auto monitor = Start({"monitor", "--cob-id", "185", "--json"});
    ASSERT_TRUE(monitor->WaitForOutput("{\"type\":\"pdo\"", std::chrono::seconds(20)));
    // Read while the simulator still runs, for the error text expected below.
    const std::string port = std::to_string(simulator->Port());
    simulator->Stop();
    // No interrupt is sent: the tool must notice the loss and end by itself within 30 seconds, or
    // it is killed and the exit code check fails.
    const ToolRun run = monitor->Finish(std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 4) << run.err;
    const auto documents = ParseLines(run.out);
    // Guards the index size() - 2 below, which would wrap around with fewer than two documents.
    ASSERT_GE(documents.size(), 2u) << run.out;
    EXPECT_EQ(documents[documents.size() - 2]["type"], "summary") << run.out;
    EXPECT_EQ(documents.back()["exitCode"], 4) << run.out;
    EXPECT_EQ(documents.back()["error"], "the bridge 127.0.0.1:" + port +
                                             " (bus can0) went away: connection to the bridge lost")
        << run.out;
}

// What the beacon says, and what the bridge reports, in the documents of scan and info.
TEST_F(ToolTest, ScanAndInfoJsonCarryTheBeaconAndTheBitRate) {
    const std::string discovery = std::to_string(beaconPort);
    auto scan = RunTool({"scan", "--discovery-port", discovery, "--window", "600", "--json"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    // A value of its own, so it outlives the temporary document it is taken from.
    const json bridge = ParseDocument(scan.out)["bridges"][0];
    EXPECT_EQ(bridge["port"], simulator->Port()) << scan.out;
    EXPECT_EQ(bridge["bus"], "can0") << scan.out;
    EXPECT_EQ(bridge["name"], "tavikcan-sim") << scan.out;

    // info gets no --window here; the variable gives it the same 600 that scan was given as an
    // option.
    const ScopedEnvironment window("TAVIKCAN_DISCOVERY_MS", "600");
    auto info = RunTool({"info", "--discovery-port", discovery, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json document = ParseDocument(info.out);
    EXPECT_EQ(document["bridge"], "127.0.0.1") << info.out;
    EXPECT_EQ(document["port"], simulator->Port()) << info.out;
    EXPECT_EQ(document["bus"], "can0") << info.out;
    EXPECT_EQ(document["mac"], "00-1A-2B-3C-4D-5E") << info.out;
    EXPECT_EQ(document["configuration"]["baudRateIndex"], 2) << info.out;
    EXPECT_EQ(document["configuration"]["bitRateKbit"], 500) << info.out;

    // A bridge given by address: its MAC is not known.
    auto given = Run({"info", "--json"});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_TRUE(ParseDocument(given.out)["mac"].is_null()) << given.out;
}

}  // namespace
}  // namespace tavikcan::tool::test
