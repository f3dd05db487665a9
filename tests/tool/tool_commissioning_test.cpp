// `tavikcan pdo show`, `pdo map` and `dcf apply` against the simulator: the built-in
// device (node 5) and a device made from an EDS file (node 7, the hex-style sample).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tavikcan/sim/simulator.h"
#include "tool_process.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace tavikcan::tool::test {
namespace {

using nlohmann::json;

// Each test runs the tool against a simulator inside the test process and checks both sides: what
// the tool prints, and what the node's objects and the recorded frames show afterwards. Run adds
// the simulator's address to the arguments, an observer on the bus thread fills the frame log, and
// WaitForFrames blocks until the log holds enough frames. A node keeps its objects from one table
// row to the next, so the order of rows matters unless the loop resets them. The exit codes
// checked here are 0 for success, 1 for values that read back differently, 2 for what the tool
// itself refuses, 5 for no answer and 6 for a refusal by the node.
const std::string kIoEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds";
const std::string kHexStyleEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/hex_style_encoder.eds";
// Upper limit for WaitForFrames. The wait ends as soon as the frames are there, so a generous
// value costs time in a failing test but not in a passing one.
constexpr auto kDeadline = std::chrono::seconds(10);

// An empty part is found in any text, so table rows with an empty message put no demand on the
// output.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Turns a parser exception into a test failure that shows the raw output, and returns a JSON null.
// The reason is thus on record before a caller trips over the missing keys.
json Parse(const std::string& out) {
    try {
        return json::parse(out);  // strict: one document, valid UTF-8
    } catch (const json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << out;
        return json();
    }
}

// A simulator with node 5 (built-in device) and node 7 (from the hex-style EDS sample),
// and a log of the frames on its bus.
class Commissioning : public ::testing::Test {
  protected:
    // A skip leaves this method early, so simulator_ stays null; TearDown therefore works on
    // files_ alone.
    void SetUp() override {
#ifdef TAVIKCAN_EDS_WITHOUT_INIH
        GTEST_SKIP() << "this build has no EDS reader (libinih missing)";
#endif
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        sim::SimulatorOptions options;
        // Port 0 lets the system choose a free port, which Run and WriteFile then learn from
        // Port(). Fixed numbers would collide when tests run side by side.
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        simulator_ = std::make_unique<sim::Simulator>(options);
        simulator_->AddDefaultNode(5);
        simulator_->AddEdsNode(7, kHexStyleEds);
        // Registered before Start, so the log begins with the first frame on the bus. The lock is
        // needed because the bus thread appends while the test thread reads or clears the log.
        simulator_->AddFrameObserver([this](const sim::CanFrame& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            changed_.notify_all();
        });
        simulator_->Start();
    }

    // The tests write just the command; the address comes from here, behind their own arguments.
    // The time-out of 500 ms keeps the cases with a silent node short.
    ToolRun Run(std::vector<std::string> args) {
        args.insert(args.end(), {"--bridge", "127.0.0.1", "--port",
                                 std::to_string(simulator_->Port()), "--timeout", "500"});
        return RunTool(args);
    }
    // Returns the handle by value. Writes through such a temporary still reach the simulated
    // device, as a later read through a new handle shows.
    sim::Node Node(std::uint8_t id) {
        return simulator_->GetNode(id);
    }

    // Waits until `count` frames on `id` were seen since the last ClearFrames; returns
    // them.
    std::vector<sim::CanFrame> WaitForFrames(std::uint32_t id, std::size_t count) {
        // On a time-out this returns the frames seen so far, which may be none, so a caller has to
        // check the size before it uses an element.
        std::unique_lock lock(mutex_);
        std::vector<sim::CanFrame> seen;
        changed_.wait_for(lock, kDeadline, [&] {
            // The condition runs again after each wake-up and counts the whole log from the start.
            // Without this clear, earlier frames would be counted twice.
            seen.clear();
            for (const auto& frame : frames_)
                if (frame.id == id && !frame.remote)
                    seen.push_back(frame);
            return seen.size() >= count;
        });
        return seen;
    }
    // Call this before the action whose frames are wanted; otherwise older frames with the same
    // identifier satisfy WaitForFrames at once.
    void ClearFrames() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }

    // The port in the name keeps test processes that run at the same time apart. The stream is a
    // temporary, so the file is written and closed before the path is handed to the tool. Binary
    // mode keeps the line ends as given.
    std::string WriteFile(const std::string& name, const std::string& text) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("tavikcan_" + std::to_string(simulator_->Port()) + "_" + name);
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path.string();
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a file that is already gone does not
        // disturb the end of a test.
        for (const auto& path : files_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    // The frame log outlives the simulator, whose bus thread writes to it until it stops.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<sim::CanFrame> frames_;
    std::vector<std::filesystem::path> files_;
    // Must stay the last member: members are destroyed in reverse order, so the simulator goes
    // first, while the mutex, the condition variable and the log its observer uses still exist.
    std::unique_ptr<sim::Simulator> simulator_;
};

TEST_F(Commissioning, PdoShowListsEveryPdoOfBothDevices) {
    struct Case {
        std::uint8_t node;
        std::string eds;
        const char* tpdoCobId;
        int transmissionType;
        int eventTimer;
        std::vector<std::pair<const char*, int>> tpdoMapping;  // index:sub, bits
        const char* tpdoName;                                  // name of the first, from --eds
        std::vector<std::pair<const char*, int>> rpdoMapping;
    };
    // The TPDO identifiers are 0x180 plus the node id: 0x185 for node 5, 0x187 for node 7. Types
    // 254 and 255 are both event-driven and must be described that way. The expected name joins
    // object and sub-entry with a dot where the mapped entry is a sub-entry, as for 0x6000:01, and
    // is the object's name alone for 0x6004:00.
    const Case cases[] = {
        {5,
         kIoEds,
         "0x00000185",
         255,
         250,
         {{"0x6000:0x01", 8}, {"0x6401:0x01", 16}, {"0x6401:0x02", 16}},
         "Read input 8-bit.Read input 1h to 8h",
         {{"0x6200:0x01", 8}, {"0x6200:0x02", 8}}},
        {7,
         kHexStyleEds,
         "0x00000187",
         254,
         100,
         {{"0x6004:0x00", 32}, {"0x6030:0x01", 16}},
         "Position value",
         {{"0x2100:0x00", 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        const std::string node = std::to_string(c.node);
        auto text = Run({"pdo", "show", node, "--eds", c.eds});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_TRUE(Contains(text.out, "1 RPDO(s), 1 TPDO(s)")) << text.out;
        EXPECT_TRUE(Contains(text.out, "valid, RTR allowed")) << text.out;
        EXPECT_TRUE(Contains(text.out, std::to_string(c.transmissionType) + ": event-driven"))
            << text.out;
        EXPECT_TRUE(Contains(text.out, c.tpdoName)) << text.out;
        // The RPDO has no inhibit time or event timer: shown as absent, not as an error.
        EXPECT_TRUE(Contains(text.out, "absent")) << text.out;
        // The number is cut off before its last digit, so one fragment covers 0x00000200 to
        // 0x0000020F and serves both nodes.
        EXPECT_FALSE(Contains(text.out, "RTR allowed (entry 0x0000020")) << "no RTR for RPDOs";

        auto run = Run({"pdo", "show", node, "--eds", c.eds, "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json document = Parse(run.out);
        // These must be ASSERTs, because the lookups of element 0 below are not valid on an empty
        // array.
        ASSERT_EQ(document["tpdos"].size(), 1u) << run.out;
        ASSERT_EQ(document["rpdos"].size(), 1u) << run.out;
        const json& tpdo = document["tpdos"][0];
        EXPECT_EQ(tpdo["cobId"], c.tpdoCobId);
        EXPECT_EQ(tpdo["valid"], true);
        EXPECT_EQ(tpdo["rtrAllowed"], true);
        EXPECT_EQ(tpdo["transmissionType"], c.transmissionType);
        EXPECT_EQ(tpdo["eventTimerMs"], c.eventTimer);
        // The key has to be present with a null value. A lookup in a const JSON object does not
        // create a missing key, so the tool may not simply leave it out.
        EXPECT_TRUE(tpdo["syncStart"].is_null());
        ASSERT_EQ(tpdo["mapping"].size(), c.tpdoMapping.size()) << run.out;
        for (std::size_t i = 0; i < c.tpdoMapping.size(); ++i) {
            const json& entry = tpdo["mapping"][i];
            EXPECT_EQ(
                entry["index"].get<std::string>() + ":" + entry["subindex"].get<std::string>(),
                c.tpdoMapping[i].first);
            EXPECT_EQ(entry["bits"], c.tpdoMapping[i].second);
        }
        EXPECT_EQ(tpdo["mapping"][0]["name"], c.tpdoName);
        const json& rpdo = document["rpdos"][0];
        EXPECT_FALSE(rpdo.contains("rtrAllowed")) << "bit 30 means nothing for an RPDO";
        EXPECT_TRUE(rpdo["inhibitTimeMs"].is_null());
        EXPECT_TRUE(rpdo["eventTimerMs"].is_null());
        ASSERT_EQ(rpdo["mapping"].size(), c.rpdoMapping.size()) << run.out;
        EXPECT_EQ(rpdo["mapping"][0]["bits"], c.rpdoMapping[0].second);
    }
}

TEST_F(Commissioning, PdoMapIsShownAfterwardsAndThePdosFlow) {
    struct Case {
        std::uint8_t node;
        std::vector<std::string> args;  // after `pdo map NODE`
        std::uint32_t cobId;
        std::vector<std::string> mapping;  // index:sub as pdo show's JSON gives it
        std::uint8_t dlc;
        int eventTimer;
    };
    // The expected length follows from the mapped bits. Node 5 maps 8 and 16 bits, 24 in all,
    // which makes 3 bytes; node 7 maps two objects of 16 bits, which makes 4 bytes.
    const Case cases[] = {
        // Bit lengths from the node (its answer to a read of each object).
        {5,
         {"tpdo1", "6000:01", "6401:01", "--transmission-type", "255", "--event-timer", "100",
          "--inhibit-time", "1.5"},
         0x185,
         {"0x6000:0x01", "0x6401:0x01"},
         3,
         100},
        // From the EDS file's data types, an object by name, and a new COB-ID.
        {7,
         {"tpdo1", "Speed value channel 1", "2001:00", "--eds", kHexStyleEds, "--event-timer", "50",
          "--cob-id", "0x1C7"},
         0x1C7,
         {"0x6030:0x01", "0x2001:0x00"},
         4,
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        const std::string node = std::to_string(c.node);
        std::vector<std::string> args{"pdo", "map", node};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto map = Run(args);
        ASSERT_EQ(map.exitCode, 0) << map.out << map.err;
        EXPECT_TRUE(Contains(map.out, "valid on COB-ID")) << map.out;

        auto show = Run({"pdo", "show", node, "--json"});
        ASSERT_EQ(show.exitCode, 0) << show.err;
        const json tpdo = Parse(show.out)["tpdos"][0];
        // canId is the bare identifier in three hex digits, such as 0x185, whereas cobId in the
        // same output has eight digits and includes the flag bits.
        EXPECT_EQ(
            tpdo["canId"], "0x" + [&] {
                char text[8];
                std::snprintf(text, sizeof text, "%03X", c.cobId);
                return std::string(text);
            }());
        EXPECT_EQ(tpdo["valid"], true);
        EXPECT_EQ(tpdo["eventTimerMs"], c.eventTimer);
        ASSERT_EQ(tpdo["mapping"].size(), c.mapping.size()) << show.out;
        for (std::size_t i = 0; i < c.mapping.size(); ++i) {
            EXPECT_EQ(tpdo["mapping"][i]["index"].get<std::string>() + ":" +
                          tpdo["mapping"][i]["subindex"].get<std::string>(),
                      c.mapping[i]);
        }

        // Operational, the node sends the new TPDO on its event timer.
        ClearFrames();
        // The log was cleared just before, so the frames counted next were sent with the new
        // mapping and not with an earlier one.
        Node(c.node).SetState(sim::NmtState::kOperational);
        // Two frames are asked for because a single one would not show that sending repeats.
        const auto seen = WaitForFrames(c.cobId, 2);
        ASSERT_GE(seen.size(), 2u) << "TPDOs on 0x" << std::hex << c.cobId;
        EXPECT_EQ(seen[0].dlc, c.dlc);
    }
    // A failed EXPECT in the loop does not end the test, but the checks below build on the mapping
    // the first row wrote to node 5.
    if (HasFailure())
        return;
    EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 3), 15u) << "1.5 ms in 100 us units";
    // A new identifier keeps the node's choice on remote requests (bit 30).
    Node(5).WriteUnsigned(0x1800, 1, 0x40000185);
    // The option gives an identifier without flags. The tool has to merge it with what the node
    // holds: 0x40000185 becomes 0x40000195, with bit 30 kept and bit 31 clear, so the PDO stays
    // valid. No objects are given, since the identifier can be changed alone.
    auto moved = Run({"pdo", "map", "5", "tpdo1", "--cob-id", "0x195"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 1), 0x40000195u);
}

TEST_F(Commissioning, PdoMapRefusedMidProcedureNamesTheStepAndLeavesThePdoInvalid) {
    struct Case {
        const char* what;
        std::uint8_t node;
        std::vector<std::string> objects;
        const char* step;
        const char* object;
        const char* abort;
    };
    // The object column tells how far the procedure got. In the first row entry 1 is accepted and
    // the refusal comes at entry 2, hence 0x1A00:02; in the second row the first entry already
    // fails. The third part of an argument such as 1008:00:8 is the bit length, so the tool does
    // not depend on the node to find it.
    const Case cases[] = {
        {"not mappable", 5, {"6000:01", "1008:00:8"}, "step c", "0x1A00:02", "0x06040041"},
        {"no such object", 5, {"3000:00:8"}, "step c", "0x1A00:01", "0x06020000"},
        {"EDS device, read-only object into an RPDO",
         7,
         {"6004:00:32"},
         "step c",
         "0x1600:01",
         "0x06040041"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string node = std::to_string(c.node);
        // The kind of PDO follows from the mapping object: 0x16xx describes an RPDO and 0x1Axx a
        // TPDO.
        const char* pdo = Contains(c.object, "0x16") ? "rpdo1" : "tpdo1";
        std::vector<std::string> args{"pdo", "map", node, pdo};
        args.insert(args.end(), c.objects.begin(), c.objects.end());
        auto run = Run(args);
        EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, c.step)) << run.err;
        EXPECT_TRUE(Contains(run.err, c.object)) << run.err;
        EXPECT_TRUE(Contains(run.err, c.abort)) << run.err;
        EXPECT_TRUE(Contains(run.err, "the PDO was left invalid")) << run.err;
        // Subindex 1 of the communication object holds the COB-ID, and bit 31 set there means that
        // the PDO is not valid. The procedure sets the bit first and clears it in its last step,
        // so a refusal in step c has to leave it set.
        const std::uint16_t communication = Contains(c.object, "0x16") ? 0x1400 : 0x1800;
        EXPECT_NE(Node(c.node).ReadUnsigned(communication, 1) & 0x80000000u, 0u)
            << "bit 31 still set";
    }

    // The JSON of a refusal: the steps done, the step refused, and the state left.
    auto run = Run({"pdo", "map", "5", "tpdo1", "6000:01", "1008:00:8", "--json"});
    EXPECT_EQ(run.exitCode, 6);
    const json document = Parse(run.out);
    // Three steps succeed before the refusal: the two that come ahead of the mapping entries, and
    // entry 1 itself. Entry 2 is the one reported as failedStep.
    EXPECT_EQ(document["steps"].size(), 3u) << run.out;
    EXPECT_EQ(document["failedStep"]["index"], "0x1A00");
    EXPECT_EQ(document["failedStep"]["subindex"], "0x02");
    EXPECT_EQ(document["leftInvalid"], true);
    EXPECT_EQ(document["exitCode"], 6);
    EXPECT_TRUE(document.contains("error"));

    // A mapping the node takes repairs the PDO.
    auto repair = Run({"pdo", "map", "5", "tpdo1", "6000:01"});
    // TPDO1 is still invalid from the refusals above. No --cob-id is given, so the tool takes the
    // identifier from the node, and the successful run must clear bit 31 again: 0x80000185 becomes
    // 0x185.
    EXPECT_EQ(repair.exitCode, 0) << repair.err;
    EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 1), 0x185u);
    // Neither an object nor an option is given, which counts as a usage error and not as a request
    // to empty the mapping.
    EXPECT_EQ(Run({"pdo", "map", "5", "tpdo1"}).exitCode, 2) << "nothing to change";

    // A refusal before the PDO is touched leaves it as it was: still valid.
    Node(5).AbortNextTransfer(0x08000022);
    // The abort set up above strikes one transfer, the tool's first. That one comes before the
    // step that invalidates the PDO, so the identifier must still read 0x185.
    auto early = Run({"pdo", "map", "5", "tpdo1", "6000:01:8"});
    EXPECT_EQ(early.exitCode, 6) << early.err;
    EXPECT_TRUE(Contains(early.err, "the PDO was left as it was")) << early.err;
    EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 1), 0x185u);
}

// What the tool knows before it touches the PDO is checked there: nothing is written.
TEST_F(Commissioning, PdoMapRefusesWhatItKnowsTheNodeWouldRefuse) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after `pdo map 5`
        const char* message;
        bool connects;  // bit lengths from the node: read before the refusal
    };
    // The first row adds 16 + 16 + 16 + 16 + 8 = 72 bits, and the tool must ask the node for the
    // lengths, which is why connects is true. The second row reaches the same 72 as 32 + 32 + 8
    // from lengths on the command line, so no request may go out. The last two rows are decided by
    // the EDS file.
    const Case cases[] = {
        {"72 bits as the node's values tell",
         {"tpdo1", "6401:01", "6401:02", "6401:01", "6401:02", "6000:01"},
         "the objects take 72 bits (0x6401:01 16, 0x6401:02 16, 0x6401:01 16, 0x6401:02 16, "
         "0x6000:01 8), more than the 64 one PDO carries; nothing was written",
         true},
        {"72 bits as given", {"tpdo1", "6000:01:32", "6401:01:32", "6401:02:8"}, "72 bits", false},
        {"not mappable in the EDS file",
         {"tpdo1", "6000:01", "1008:00", "--eds", kIoEds},
         "0x1008:00 (Manufacturer device name) cannot be mapped: the EDS file gives it "
         "PDOMapping=0",
         false},
        {"an input into an RPDO",
         {"rpdo1", "6000:01", "--eds", kIoEds},
         "cannot go into an RPDO: the EDS file makes it ro",
         false},
    };
    Node(5).WriteUnsigned(0x1017, 0, 0);  // no heartbeats: the bus carries what the tool sends
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearFrames();
        // The requests are compared with the count from before the run, because the counter
        // carries on from row to row.
        const std::uint64_t requests = Node(5).SdoRequestsReceived();
        std::vector<std::string> args{"pdo", "map", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_TRUE(
            Contains(run.err, "node 5 " + std::string(c.args[0] == "tpdo1" ? "TPDO1" : "RPDO1")))
            << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        // Works in both directions: a row that needs the bit lengths must cause requests, and the
        // others must cause none.
        EXPECT_EQ(Node(5).SdoRequestsReceived() > requests, c.connects);
        // The simulator is still running, so the log may be read only while its lock is held.
        std::lock_guard lock(mutex_);
        // Identifier 0x605 is 0x600 plus node 5 and carries the requests to its SDO server. The
        // top three bits of the first byte give the kind of request: 0x23 & 0xE0 is 0x20, the
        // start of a write, while a read request begins with 0x40 and passes.
        for (const auto& frame : frames_) {
            EXPECT_FALSE(frame.id == 0x605 && (frame.data[0] & 0xE0) == 0x20)
                << "a write reached the node";
        }
    }
    EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 1), 0x185u) << "TPDO1 still valid";
    EXPECT_EQ(Node(5).ReadUnsigned(0x1A00, 0), 3u) << "its mapping as it was";
}

// After the procedure the tool reads the PDO back and reports what the node holds: a
// second master that changes it shows as a difference, a step whose answer got lost as
// what the read-back finds, a node that fell silent as a state nobody knows.
TEST_F(Commissioning, PdoMapReportsWhatTheNodeHoldsAfterwards) {
    // No heartbeats: the frames on the bus are the tool's and the node's answers only.
    Node(5).WriteUnsigned(0x1017, 0, 0);
    // Each value names one disturbance, which the observer below triggers at a fixed point of the
    // procedure. That makes the timing depend on the frames themselves and not on delays.
    enum class Fault { kSecondMaster, kAnswerLost, kSilent, kSilentMidway };
    struct Case {
        const char* what;
        Fault fault;
        int exitCode;
        const char* message;  // on stderr
        json leftInvalid;     // JSON for the state (null: unknown)
        json valid;
        std::size_t differences;
    };
    // At step f a lost answer and a silent node look the same to the tool, and both end with 5.
    // The read-back makes the difference: in one case it finds a valid PDO, in the other it fails
    // too and the state stays null. When the node falls silent at step c, the state is known
    // without reading, because step a had already invalidated the PDO.
    const Case cases[] = {
        {"another master invalidates it after step f", Fault::kSecondMaster, 1,
         "node 5 TPDO1: the node holds other values than were written (1 read back "
         "differently)",
         nullptr, false, 1},
        {"the answer to step f is lost, the node applied it", Fault::kAnswerLost, 5,
         "step f (validate) failed, 0x1800:01 = 0x00000185: no answer; read back, the PDO is "
         "valid on COB-ID 0x185",
         false, true, 0},
        {"the node falls silent at step f", Fault::kSilent, 5,
         "no answer; the PDO's state is unknown: the node may have applied the step (the "
         "read-back failed: 0x1800:01: no answer)",
         nullptr, nullptr, 0},
        {"the node falls silent at step c", Fault::kSilentMidway, 5,
         "step c (mapping entry 1: 0x6000:01) failed, 0x1A00:01 = 0x60000108: no answer; the "
         "PDO was left invalid",
         true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On the bus thread, before the node sees the frame: the request of step f (the
        // valid COB-ID) or of step c, or the node's answer to step f.
        const auto observer = simulator_->AddFrameObserver([this, fault = c.fault](
                                                               const sim::CanFrame& f) {
            // An SDO frame carries the index in bytes 1 and 2, low byte first, and the subindex in
            // byte 3, so 0x1800:01 appears as 00 18 01.
            const bool cobId = f.data[1] == 0x00 && f.data[2] == 0x18 && f.data[3] == 0x01;
            // 0x23 starts a write with four data bytes in bytes 4 to 7, low byte first. Byte 7
            // thus holds bit 31 as 0x80. Step a writes 0x80000185 and is left out by this test;
            // step f writes 0x00000185 and matches.
            const bool validate =
                f.id == 0x605 && f.data[0] == 0x23 && cobId && (f.data[7] & 0x80) == 0;
            switch (fault) {
                case Fault::kSecondMaster:
                    // 0x585 is 0x580 plus node 5, the identifier of its answers, and 0x60 confirms
                    // a write. Step a is confirmed in the same way, but the node then holds
                    // 0x80000185, so comparing with 0x185 picks out the answer to step f.
                    if (f.id == 0x585 && f.data[0] == 0x60 && cobId &&
                        Node(5).ReadUnsigned(0x1800, 1) == 0x185)
                        Node(5).WriteUnsigned(0x1800, 1, 0x80000185);
                    break;
                case Fault::kAnswerLost:
                    // The observer sees the request before the node does, so the next frame on the
                    // bus is the node's answer. This holds because the heartbeats are off;
                    // otherwise a heartbeat could be dropped in its place.
                    if (validate)
                        simulator_->DropNextFrames(1);  // the node's answer
                    break;
                case Fault::kSilent:
                    if (validate)
                        Node(5).SetSilent(true);
                    break;
                case Fault::kSilentMidway:
                    // Index 0x1A.. with subindex 1 is the first mapping entry, the request of step
                    // c.
                    if (f.id == 0x605 && f.data[0] == 0x23 && f.data[2] == 0x1A && f.data[3] == 1)
                        Node(5).SetSilent(true);
                    break;
            }
        });
        auto run = Run({"pdo", "map", "5", "tpdo1", "6000:01:8", "--json"});
        // The observer must go before the next row adds its own, or two faults would act in the
        // same run. The node must also answer again, so that the next row starts from a working
        // device.
        simulator_->RemoveFrameObserver(observer);
        Node(5).SetSilent(false);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        const json document = Parse(run.out);
        EXPECT_EQ(document["valid"], c.valid) << run.out;
        // The row with the second master makes no statement about leftInvalid, so the null in its
        // table entry is not compared.
        if (c.fault != Fault::kSecondMaster) {
            EXPECT_EQ(document["leftInvalid"], c.leftInvalid) << run.out;
        }
        ASSERT_EQ(document["differences"].size(), c.differences) << run.out;
        if (c.differences != 0) {
            EXPECT_EQ(document["differences"][0]["index"], "0x1800");
            EXPECT_EQ(document["differences"][0]["written"], "0x00000185");
            EXPECT_EQ(document["differences"][0]["read"], "0x80000185");
        }
        // The faults can leave bit 31 set. Writing the identifier back directly gives the next
        // row, and the text run after the loop, a valid PDO to start from.
        Node(5).WriteUnsigned(0x1800, 1, 0x185);
    }

    // In text: the steps, what differs, and what the node holds.
    const auto observer = simulator_->AddFrameObserver([this](const sim::CanFrame& f) {
        // The subindex need not be checked here. From step a until step f the node holds the
        // identifier with bit 31 set, so the comparison with 0x185 is first true when step f is
        // confirmed.
        if (f.id == 0x585 && f.data[0] == 0x60 && f.data[2] == 0x18 &&
            Node(5).ReadUnsigned(0x1800, 1) == 0x185)
            Node(5).WriteUnsigned(0x1800, 1, 0x80000185);
    });
    auto text = Run({"pdo", "map", "5", "tpdo1", "6000:01:8"});
    simulator_->RemoveFrameObserver(observer);
    EXPECT_EQ(text.exitCode, 1) << text.err;
    // The expected text includes the line breaks and double spaces, so this check also fixes the
    // layout of the list.
    EXPECT_TRUE(Contains(text.out,
                         "read back, differs:\n  0x1800:01  wrote 0x00000185, reads "
                         "0x80000185  validate\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out,
                         "node 5 TPDO1: invalid, COB-ID 0x185, 1 object(s) mapped, 8 "
                         "bits\n"))
        << text.out;
}

// One normal entry written and read back as written (0x1017), one that the node changes
// itself (0x1003: the load current 0x2100 over its limit records an error), one
// read-only entry, and TPDO1.
const char* kDcf = R"([DeviceInfo]
VendorName=Test
ProductName=Small

[1003]
ParameterName=Number of errors
DataType=0x0005
AccessType=rw
DefaultValue=0
ParameterValue=0

[1017]
ParameterName=Producer heartbeat time
DataType=0x0006
AccessType=rw
DefaultValue=1000
ParameterValue=500

[1018]
ParameterName=Identity
ObjectType=0x9
SubNumber=1

[1018sub1]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=ro
DefaultValue=0xA5C
ParameterValue=0xA5C

[1800]
ParameterName=TPDO1 communication
ObjectType=0x9
SubNumber=3

[1800sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
ParameterValue=$NODEID+0x280

[1800sub2]
ParameterName=Transmission type
DataType=0x0005
AccessType=rw
DefaultValue=255
ParameterValue=254

[1800sub5]
ParameterName=Event timer
DataType=0x0006
AccessType=rw
DefaultValue=250
ParameterValue=50

[1A00]
ParameterName=TPDO1 mapping
ObjectType=0x9
SubNumber=2

[1A00sub0]
ParameterName=Number of entries
DataType=0x0005
AccessType=rw
DefaultValue=3
ParameterValue=1

[1A00sub1]
ParameterName=Mapping 1
DataType=0x0007
AccessType=rw
DefaultValue=0x60000108
ParameterValue=0x64010110

[2100]
ParameterName=Load current
DataType=0x0006
AccessType=rw
DefaultValue=0
ParameterValue=2000
)";

TEST_F(Commissioning, DcfApplyWritesChecksAndSumsUp) {
    const std::string dcf = WriteFile("small.dcf", kDcf);
    // 200 is neither the file's ParameterValue of 500 nor its DefaultValue of 1000, so the
    // heartbeat read afterwards tells which of the three rows has run.
    Node(5).WriteUnsigned(0x1017, 0, 200);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int exitCode;
        const char* summary;
        std::uint64_t heartbeat;  // 0x1017 afterwards
        std::uint64_t cobId;      // 0x1800:01 afterwards
        std::uint64_t mapping1;   // 0x1A00:01 afterwards
    };
    // The file has nine entries with a value. 0x1018:01 is read-only and is skipped, which leaves
    // the 8 writes. $NODEID+0x280 becomes 0x285 on node 5. The dry run must come first, because it
    // expects the node's initial PDO. The run with defaults sets the load current to 0, so no
    // error is recorded and nothing differs.
    const Case cases[] = {
        {"dry run",
         {"--dry-run"},
         0,
         "would write 8, skip 1, bad values 0 (dry run: the node was not touched)",
         200,
         0x185,
         0x60000108},
        {"ParameterValue",
         {},
         1,
         "written 8, skipped 1, failed 0, differing 1",
         500,
         0x285,
         0x64010110},
        {"DefaultValue",
         {"--defaults"},
         0,
         "written 8, skipped 1, failed 0, differing 0",
         1000,
         0x185,
         0x60000108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"dcf", "apply", "5", dcf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, c.summary)) << run.out;
        EXPECT_TRUE(Contains(run.out, "skip   0x1018:01  read-only")) << run.out;
        // In the file's order, the PDO's steps in the procedure's.
        const std::size_t heartbeat = run.out.find("0x1017:00");
        // The COB-ID stands once in the file but shows up twice in the output: as step a, which
        // invalidates the PDO, and as step f, which makes it valid again.
        const std::size_t invalidate = run.out.find("a 0x1800:01");
        const std::size_t count = run.out.find("d 0x1A00:00");
        const std::size_t validate = run.out.find("f 0x1800:01");
        const std::size_t load = run.out.find("0x2100:00");
        // find returns npos, the largest value, when a text is missing. A missing text in the
        // middle therefore breaks the chain by itself; the last position alone needs its own
        // comparison with npos.
        EXPECT_TRUE(heartbeat < invalidate && invalidate < count && count < validate &&
                    validate < load && load != std::string::npos)
            << run.out;
        EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), c.heartbeat);
        EXPECT_EQ(Node(5).ReadUnsigned(0x1800, 1), c.cobId);
        EXPECT_EQ(Node(5).ReadUnsigned(0x1A00, 1), c.mapping1);
    }
    // The ParameterValue run: the error recorded after 0x1003 was written shows as a
    // difference; the DCF's TPDO runs.
    auto run = Run({"dcf", "apply", "5", dcf, "--json"});
    // The last row of the table restored the defaults, so this run writes the ParameterValue set
    // once more and meets the same difference.
    EXPECT_EQ(run.exitCode, 1);
    const json document = Parse(run.out);
    ASSERT_EQ(document["differences"].size(), 1u) << run.out;
    EXPECT_EQ(document["differences"][0]["index"], "0x1003");
    // Two hex digits, because the entry's data type 0x0005 is an 8-bit number.
    EXPECT_EQ(document["differences"][0]["written"], "0x00");
    EXPECT_NE(document["differences"][0]["read"], "0x00");
    EXPECT_EQ(document["summary"]["written"], 8);
    EXPECT_EQ(document["summary"]["differing"], 1);
    ClearFrames();
    Node(5).SetState(sim::NmtState::kOperational);
    // 0x285 is the identifier from the DCF, so frames on it prove that the written PDO works and
    // not merely that its objects read back well.
    const auto seen = WaitForFrames(0x285, 2);
    ASSERT_GE(seen.size(), 2u);
    // The mapping entry 0x64010110 reads as index 0x6401, subindex 0x01 and length 0x10, which is
    // 16 bits or 2 bytes.
    EXPECT_EQ(seen[0].dlc, 2u) << "one 16-bit analog input";
}

TEST_F(Commissioning, DcfApplyReportsRefusedWritesAndBadValues) {
    struct Case {
        const char* what;
        const char* dcf;
        int exitCode;
        const char* output;  // in stdout
        const char* summary;
        // A default member value lets the other rows omit the node; the last row alone names its
        // own.
        const char* node = "5";
    };
    // A refusal does not stop the run: in the second row 0x1000 is refused, yet 0x1017 is still
    // written. A time-out does stop it, and the entry not tried counts as failed too, hence
    // "failed 2" for one time-out. 70000 is above 65535 and so does not fit 16 bits; the tool
    // finds this itself and ends with 2. The mapping value 0x10080008 stands for 0x1008:00 with 8
    // bits, which the node does not take into a PDO.
    const Case cases[] = {
        {"a PDO the node refuses",
         "[1A00]\nObjectType=0x9\nSubNumber=2\n"
         "[1A00sub0]\nDataType=0x0005\nAccessType=rw\nParameterValue=1\n"
         "[1A00sub1]\nDataType=0x0007\nAccessType=rw\nParameterValue=0x10080008\n",
         6, "0x06040041 (object cannot be mapped to the PDO); the PDO was left invalid",
         "written 0, skipped 0, failed 2, differing 0"},
        {"an entry the node refuses (read-only there, not in the file)",
         "[1000]\nDataType=0x0007\nAccessType=rw\nParameterValue=0x191\n"
         "[1017]\nDataType=0x0006\nAccessType=rw\nParameterValue=500\n",
         6, "FAILED 0x1000:00 = 0x00000191", "written 1, skipped 0, failed 1, differing 0"},
        {"a value that is no value of its type",
         "[1017]\nDataType=0x0006\nAccessType=rw\nParameterValue=70000\n", 2,
         "bad    0x1017:00  value '70000' (line 4) is no UNSIGNED16",
         "written 0, skipped 0, failed 1, differing 0"},
        {"a node that does not answer: the first time-out ends it",
         "[1017]\nDataType=0x0006\nAccessType=rw\nParameterValue=500\n"
         "[2100]\nDataType=0x0006\nAccessType=rw\nParameterValue=5\n",
         5, "node 42 did not answer: the 1 entries after it were not tried",
         "written 0, skipped 0, failed 2, differing 0", "42"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The running number gives each row a file of its own, and TearDown removes them together.
        const std::string dcf = WriteFile("bad" + std::to_string(++number) + ".dcf", c.dcf);
        auto run = Run({"dcf", "apply", c.node, dcf});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, c.output)) << run.out;
        EXPECT_TRUE(Contains(run.out, c.summary)) << run.out;
    }
    // Bit 31 was set by the first row, and the rows after it do not touch the PDO, so it must
    // still be set at the end.
    EXPECT_NE(Node(5).ReadUnsigned(0x1800, 1) & 0x80000000u, 0u) << "TPDO1 left invalid";
    // The 500 comes from the second row. The third row aims at the same object with a bad value
    // and must not have changed it.
    EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 500u) << "the other entries are written";
}

// A DCF made for node 7 with its TPDO1 on 0x187 as a fixed number would move node 5's TPDO1
// onto node 7's identifier: refused before anything is written, unless asked for.
TEST_F(Commissioning, DcfApplyRefusesAnotherNodesFixedIdentifiers) {
    // Builds a small DCF as text. The COB-ID is passed as a string so that a row can also give a
    // formula such as $NODEID+0x180.
    auto dcf = [](const char* nodeId, const char* cobId) {
        std::string text = "[DeviceInfo]\nProductName=Axis\n";
        // An empty node id leaves out the whole section. Its name is spelled with a single m after
        // "Co", as the DCF format has it, and must not be corrected. NodeID lands on the file's
        // fourth line, which the expected message quotes.
        if (*nodeId != '\0')
            text += std::string("[DeviceComissioning]\nNodeID=") + nodeId + "\nNodeName=Axis\n";
        return text +
               "[1017]\nDataType=0x0006\nAccessType=rw\nParameterValue=300\n"
               "[1800]\nObjectType=0x9\nSubNumber=2\n"
               "[1800sub1]\nDataType=0x0007\nAccessType=rw\nParameterValue=" +
               cobId + "\n";
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> options;
        std::uint8_t node;
        int exitCode;
        std::uint64_t cobId;  // 0x1800:01 afterwards
        const char* message;  // on stderr, "" for none
    };
    // Refusal needs three things together: a NodeID in the file that differs from the target, a
    // COB-ID given as a fixed number, and bit 31 clear in it. The later rows each take one of
    // these away. $NODEID+0x180 gives 0x185 on node 5, and 0x80000187 has bit 31 set, so no frames
    // would use the identifier.
    const Case cases[] = {
        {"made for node 7, applied to node 5",
         dcf("7", "0x187"),
         {},
         5,
         2,
         0x185,
         "was made for node 7 ([DeviceComissioning] NodeID=7, line 4) and sets fixed COB-IDs "
         "(0x1800:01 = 0x00000187): on node 5 they would be node 7's identifiers, and two "
         "nodes would share them. Nothing was written; --other-node applies it all the same"},
        {"a dry run says so too",
         dcf("7", "0x187"),
         {"--dry-run"},
         5,
         2,
         0x185,
         "was made for node 7"},
        {"--other-node",
         dcf("7", "0x187"),
         {"--other-node"},
         5,
         0,
         0x187,
         "was made for node 7; applying it to node 5 with its fixed COB-IDs (--other-node)"},
        {"its own node", dcf("7", "0x187"), {}, 7, 0, 0x187, ""},
        {"$NODEID fits any node", dcf("7", "$NODEID+0x180"), {}, 5, 0, 0x185, ""},
        {"an unused PDO shares nothing", dcf("7", "0x80000187"), {}, 5, 0, 0x80000187, ""},
        {"no NodeID", dcf("", "0x187"), {}, 5, 0, 0x187, ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteFile("node" + std::to_string(++number) + ".dcf", c.file);
        // Earlier rows may have moved the identifiers, as --other-node does with node 5, so both
        // nodes go back to their own values first. The heartbeat of 1000 differs from the file's
        // 300, so a write that slipped through would show.
        Node(5).WriteUnsigned(0x1800, 1, 0x185);
        Node(7).WriteUnsigned(0x1800, 1, 0x187);
        Node(5).WriteUnsigned(0x1017, 0, 1000);
        const std::uint64_t requests = Node(c.node).SdoRequestsReceived();
        std::vector<std::string> args{"dcf", "apply", std::to_string(c.node), path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_EQ(Node(c.node).ReadUnsigned(0x1800, 1), c.cobId);
        // The counter includes reads, so an equal count shows that the tool decided from the file
        // alone. Both refused rows aim at node 5, which is why its heartbeat is the one checked.
        if (c.exitCode == 2) {
            EXPECT_EQ(Node(c.node).SdoRequestsReceived(), requests) << "nothing was sent";
            EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 1000u);
        }
    }
    // The JSON of the refusal.
    const std::string path = WriteFile("node_json.dcf", dcf("7", "0x187"));
    // With --json the refusal must also arrive as a JSON document on standard output, including
    // the option that would override it.
    auto run = Run({"dcf", "apply", "5", path, "--json"});
    EXPECT_EQ(run.exitCode, 2);
    const json document = Parse(run.out);
    EXPECT_EQ(document["exitCode"], 2);
    EXPECT_TRUE(Contains(document["error"].get<std::string>(), "--other-node")) << run.out;
}

}  // namespace
}  // namespace tavikcan::tool::test
