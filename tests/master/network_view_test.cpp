// NetworkView, the live model of the bus a front end shows: records made here go in, the
// nodes, the bus figures, the trace and the PDO values come out. Time is the test's own
// clock, handed to the view, so that heartbeat ages and rates need no waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/bus_statistics.h"
#include "tavikcan/master/network_view.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;
using namespace std::chrono_literals;

// A node whose TPDO1 maps an 8-bit input, a signed 16-bit input and one bit.
constexpr const char* kIoEds = R"([DeviceInfo]
ProductName=IO block
[1800]
ParameterName=TPDO1 communication parameter
ObjectType=0x9
[1800sub1]
ParameterName=COB-ID
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
[1A00]
ParameterName=TPDO1 mapping parameter
ObjectType=0x9
[1A00sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
DefaultValue=3
[1A00sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
DefaultValue=0x60000108
[1A00sub2]
ParameterName=Mapping entry 2
DataType=0x0007
AccessType=rw
DefaultValue=0x64010110
[1A00sub3]
ParameterName=Mapping entry 3
DataType=0x0007
AccessType=rw
DefaultValue=0x20000001
[2000]
ParameterName=Enable
DataType=0x0001
AccessType=rw
[6000]
ParameterName=Digital inputs
ObjectType=0x8
[6000sub1]
ParameterName=Input 1
DataType=0x0005
AccessType=ro
[6401]
ParameterName=Analogue inputs
ObjectType=0x8
[6401sub1]
ParameterName=Input 1
DataType=0x0003
AccessType=ro
)";

constexpr std::int64_t kEpochMicros = 1700000000000000;

// The test's clock, read by the view (from several threads in the concurrent test).
struct TestClock {
    std::atomic<std::int64_t> ms{1000000};
    void Advance(std::chrono::milliseconds by) { ms += by.count(); }
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    }
};

ViewOptions OptionsWith(TestClock& clock, ViewOptions options = {}) {
    options.clock = [&clock] { return clock.Now(); };
    return options;
}

CaptureRecord Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes,
                    std::int64_t micros = kEpochMicros, bool sent = false) {
    CaptureRecord record;
    record.frame.id = id;
    record.frame.timeMicros = micros;
    record.frame.sent = sent;
    record.frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::size_t i = 0;
    for (std::uint8_t byte : bytes) {
        record.frame.data[i++] = byte;
    }
    return record;
}

CaptureRecord Heartbeat(std::uint8_t node, std::uint8_t state) {
    return Frame(0x700u + node, {state});
}

CaptureRecord Emergency(std::uint8_t node, std::uint16_t code, std::uint8_t reg,
                        std::int64_t micros) {
    return Frame(
        0x080u + node,
        {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), reg, 1, 2, 3, 4, 5},
        micros);
}

std::optional<NodeView> NodeOf(const NetworkView& view, std::uint8_t id) {
    for (const NodeView& node : view.Nodes()) {
        if (node.node == id) {
            return node;
        }
    }
    return std::nullopt;
}

template <typename T>
std::vector<std::uint64_t> SeqsOf(const std::vector<T>& entries) {
    std::vector<std::uint64_t> seqs;
    for (const T& entry : entries) {
        seqs.push_back(entry.seq);
    }
    return seqs;
}

// The heartbeat's status against the default limit (node 5) and against the network
// file's producer time x multiplier (node 6: 100 ms x 1.5): ok up to the limit, stale past
// it, lost past three times it, ok again with the next heartbeat. The node's version grows
// with each change of status or state, and not with a heartbeat that changes nothing.
TEST(NetworkView, HeartbeatStateAndStatusFollowTheAgeAgainstTheLimit) {
    struct Case {
        std::uint8_t node;
        std::int64_t limitMs;
    };
    for (const Case& c : {Case{5, 3000}, Case{6, 150}}) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        TestClock clock;
        NetworkView view(OptionsWith(clock));
        NetworkDescription network;
        SlaveDescription slave;
        slave.name = "drive";
        slave.nodeId = 6;
        slave.heartbeatProducer = 100;
        slave.heartbeatMultiplier = 1.5;
        network.slaves.push_back(slave);
        view.SetNetwork(network);

        view.Take(Frame(0x700u + c.node, {0x00}));
        auto node = NodeOf(view, c.node);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->state, 0x00);
        EXPECT_EQ(node->stateName, "boot-up");
        EXPECT_EQ(node->heartbeat, HeartbeatStatus::kOk);
        EXPECT_EQ(node->heartbeatLimitMs, c.limitMs);

        view.Take(Heartbeat(c.node, 0x05));
        const std::uint64_t operational = view.NodesVersion();
        view.Take(Heartbeat(c.node, 0x05));
        EXPECT_EQ(view.NodesVersion(), operational);
        node = NodeOf(view, c.node);
        EXPECT_EQ(node->stateName, "operational");

        struct Step {
            std::int64_t ageMs;
            HeartbeatStatus status;
            bool changes;  // the version grows
        };
        std::int64_t age = 0;
        std::uint64_t version = operational;
        for (const Step& step : {Step{c.limitMs, HeartbeatStatus::kOk, false},
                                 Step{c.limitMs + 1, HeartbeatStatus::kStale, true},
                                 Step{3 * c.limitMs, HeartbeatStatus::kStale, false},
                                 Step{3 * c.limitMs + 1, HeartbeatStatus::kLost, true}}) {
            clock.Advance(std::chrono::milliseconds(step.ageMs - age));
            age = step.ageMs;
            node = NodeOf(view, c.node);
            EXPECT_EQ(node->heartbeatAgeMs, step.ageMs);
            EXPECT_EQ(node->heartbeat, step.status) << "age " << step.ageMs;
            const std::uint64_t now = view.NodesVersion();
            EXPECT_EQ(now > version, step.changes) << "age " << step.ageMs;
            version = now;
        }
        EXPECT_EQ(view.NodesChangedSince(version).size(), 0u);
        view.Take(Heartbeat(c.node, 0x7F));
        const auto changed = view.NodesChangedSince(version);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].node, c.node);
        EXPECT_EQ(changed[0].heartbeat, HeartbeatStatus::kOk);
        EXPECT_EQ(changed[0].stateName, "pre-operational");
        EXPECT_EQ(changed[0].heartbeatAgeMs, 0);
    }
}

// Nodes are those described (EDS, network file, a boot report) and those that sent
// something; a node only spoken to (NMT, an SDO request, an RPDO) is not there.
TEST(NetworkView, NodesAreTheDescribedAndTheHeard) {
    TestClock clock;
    NetworkView view(OptionsWith(clock));
    view.SetNodeDescription(3, tavikcan::eds::ParseEdsText(kIoEds, "'io.eds'"));
    view.SetNodeDescription(4, tavikcan::eds::ParseEdsText(kIoEds, "'io.eds'"));
    NetworkDescription network;
    for (auto [name, id] : {std::pair{"pump", 4}, std::pair{"valve", 7}}) {
        SlaveDescription slave;
        slave.name = name;
        slave.nodeId = static_cast<std::uint8_t>(id);
        network.slaves.push_back(slave);
    }
    view.SetNetwork(network);
    BootReport report;
    report.slaves.push_back({});
    report.slaves.back().nodeId = 8;
    report.slaves.back().result = SlaveBootResult::kUnlisted;
    report.slaves.back().letter = 'A';
    view.SetBootReport(report);
    NodeIdentity identity;
    identity.id = 3;
    identity.vendorId = 0x1234;
    view.SetIdentity(3, identity);

    view.Take(Frame(0x000, {0x01, 10}));                            // NMT start node 10
    view.Take(Frame(0x60B, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));  // SDO request to 11
    view.Take(Frame(0x58C, {0x43, 0x18, 0x10, 0x01, 1, 0, 0, 0}));  // SDO answer of 12
    view.Take(Frame(0x20D, {0x01}, kEpochMicros, true));            // RPDO1 to 13
    view.Take(Frame(0x18E, {0x01}));                                // TPDO1 of 14
    view.Take(Emergency(15, 0x1000, 0x01, kEpochMicros));

    std::vector<std::uint8_t> ids;
    for (const NodeView& node : view.Nodes()) {
        ids.push_back(node.node);
    }
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{3, 4, 7, 8, 12, 14, 15}));
    const auto three = NodeOf(view, 3);
    EXPECT_EQ(three->name, "IO block");
    EXPECT_TRUE(three->described);
    ASSERT_TRUE(three->identity);
    EXPECT_EQ(three->identity->vendorId, 0x1234u);
    EXPECT_EQ(three->heartbeat, HeartbeatStatus::kNone);
    EXPECT_FALSE(three->heartbeatAgeMs);
    EXPECT_EQ(three->state, 0xFF);
    EXPECT_EQ(NodeOf(view, 4)->name, "pump");  // the network file's name before the EDS's
    EXPECT_EQ(NodeOf(view, 7)->name, "valve");
    ASSERT_TRUE(NodeOf(view, 8)->boot);
    EXPECT_EQ(NodeOf(view, 8)->boot->letter, 'A');
    EXPECT_NE(view.NodeDescription(3), nullptr);
    EXPECT_EQ(view.NodeDescription(7), nullptr);
}

// EMCY frames in words, kept per node up to the history's size (the oldest go), counted
// in full; the last one on the node.
TEST(NetworkView, EmergenciesAreDecodedAndTheirHistoryBounded) {
    TestClock clock;
    ViewOptions options;
    options.emergencyHistory = 3;
    NetworkView view(OptionsWith(clock, options));
    for (std::uint16_t i = 0; i < 5; ++i) {
        view.Take(Emergency(4, static_cast<std::uint16_t>(0x2310 + i), 0x03, kEpochMicros + i));
    }
    view.Take(Emergency(9, 0x0000, 0x00, kEpochMicros));

    const std::vector<EmergencyView> kept = view.Emergencies(4);
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].node, 4);
        EXPECT_EQ(kept[i].errorCode, 0x2312 + i);
        EXPECT_EQ(kept[i].errorRegister, 0x03);
        EXPECT_EQ(kept[i].at.time_since_epoch(),
                  std::chrono::microseconds(kEpochMicros + 2 + static_cast<std::int64_t>(i)));
    }
    const auto four = NodeOf(view, 4);
    EXPECT_EQ(four->emergencyCount, 5u);
    ASSERT_TRUE(four->lastEmergency);
    EXPECT_EQ(four->lastEmergency->errorCode, 0x2314);
    EXPECT_EQ(view.Emergencies(9).size(), 1u);
    EXPECT_TRUE(view.Emergencies(10).empty());

    ViewOptions none;
    none.emergencyHistory = 0;
    NetworkView words(OptionsWith(clock, none));
    words.Take(Emergency(4, 0x2310, 0x03, kEpochMicros));
    EXPECT_TRUE(words.Emergencies(4).empty());
    const auto last = NodeOf(words, 4)->lastEmergency;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text,
              "0x2310 current, output side (over-current), error register 0x03 (generic, "
              "current), manufacturer 01 02 03 04 05");
}

// A PDO frame gives one value per mapped entry, named by the node's EDS, numeric where
// the type is (a truth value as 1/0), at the frame's time; a mapping read from the node
// replaces the EDS's, keeping its names.
TEST(NetworkView, PdoValuesByNameFromTheMapping) {
    TestClock clock;
    NetworkView view(OptionsWith(clock));
    view.SetNodeDescription(5, tavikcan::eds::ParseEdsText(kIoEds, "'io.eds'"));
    view.Take(Frame(0x185, {0x07, 0x2E, 0xFB, 0x01}, kEpochMicros + 42));

    const std::vector<PdoValue> values = view.PdoValuesSince(0, 0);
    ASSERT_EQ(values.size(), 3u);
    struct Expected {
        const char* name;
        std::uint16_t index;
        double value;
        const char* text;
    };
    const Expected expected[] = {{"Digital inputs.Input 1", 0x6000, 7, "7 (0x07)"},
                                 {"Analogue inputs.Input 1", 0x6401, -1234, "-1234"},
                                 {"Enable", 0x2000, 1, "true"}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(values[i].seq, i + 1);
        EXPECT_EQ(values[i].node, 5);
        EXPECT_EQ(values[i].pdo, "TPDO1");
        EXPECT_EQ(values[i].name, expected[i].name);
        EXPECT_EQ(values[i].index, expected[i].index);
        EXPECT_EQ(values[i].value, expected[i].value);
        EXPECT_EQ(values[i].text, expected[i].text);
        EXPECT_EQ(values[i].timeMicros, kEpochMicros + 42);
    }

    PdoLayout read;
    read.cobId = 0x185;
    read.node = 5;
    read.number = 1;
    read.values.push_back({0x6401, 1, 16, "", 0});
    view.SetPdoLayout(read);
    view.Take(Frame(0x185, {0x10, 0x00}));
    const std::vector<PdoValue> after = view.PdoValuesSince(3, 0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "Analogue inputs.Input 1");
    EXPECT_EQ(after[0].value, 16);
    const std::vector<PdoLayout> pdos = view.Pdos();
    ASSERT_EQ(pdos.size(), 1u);
    EXPECT_EQ(pdos[0].values.size(), 1u);
}

// Every record becomes a trace line: the text as monitor --all prints it after the bytes
// (the host's own frames marked), the candump log line, the service and node.
TEST(NetworkView, TraceLinesReadAsMonitorAndCandump) {
    TestClock clock;
    ViewOptions options;
    options.bus = "vcan1";
    NetworkView view(OptionsWith(clock, options));
    CaptureRecord busError;
    busError.kind = CaptureRecord::Kind::kBusError;
    busError.errorClass = 0x04;
    busError.frame.timeMicros = kEpochMicros + 3;
    CaptureRecord remote = Frame(0x705, {}, kEpochMicros + 4);
    remote.frame.remote = true;
    remote.frame.dlc = 1;
    view.Take(std::vector<CaptureRecord>{
        Heartbeat(5, 0x05), Frame(0x000, {0x02, 5}, kEpochMicros + 1, true), busError, remote});

    struct Expected {
        const char* text;
        const char* candump;
        Service service;
        std::optional<std::uint8_t> node;
        bool busError;
    };
    const Expected expected[] = {
        {"heartbeat node 5: operational", "(1700000000.000000) vcan1 705#05", Service::kHeartbeat,
         5, false},
        {"sent: stop node 5", "(1700000000.000001) vcan1 000#0205", Service::kNmt, 5, false},
        {"bus error reported by the bridge (error class 0x04)",
         "(1700000000.000003) vcan1 20000004#0000000000000000", Service::kOther, std::nullopt,
         true},
        {"node guarding request node 5", "(1700000000.000004) vcan1 705#R", Service::kHeartbeat, 5,
         false},
    };
    const std::vector<TraceLine> lines = view.TraceSince(0, 0);
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(lines[i].seq, i + 1);
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].candump, expected[i].candump);
        EXPECT_EQ(lines[i].service, expected[i].service);
        EXPECT_EQ(lines[i].node, expected[i].node);
        EXPECT_EQ(lines[i].busError, expected[i].busError);
    }
    EXPECT_EQ(view.Bus().busErrors, 1u);
    EXPECT_EQ(view.Bus().frames, 3u);
}

// The rings keep the newest entries; a page is the oldest or the newest of what is after
// the seq asked for, at most `max`.
TEST(NetworkView, TraceAndPdoValuesPageBySeq) {
    TestClock clock;
    ViewOptions options;
    options.traceCapacity = 4;
    options.pdoValueCapacity = 5;
    NetworkView view(OptionsWith(clock, options));
    view.SetNodeDescription(5, tavikcan::eds::ParseEdsText(kIoEds, "'io.eds'"));
    for (int i = 0; i < 6; ++i) {
        view.Take(Frame(0x185, {static_cast<std::uint8_t>(i), 0, 0, 0}));  // 3 values each
    }
    EXPECT_EQ(view.LastTraceSeq(), 6u);
    EXPECT_EQ(view.LastPdoValueSeq(), 18u);

    using Seqs = std::vector<std::uint64_t>;
    using Page = NetworkView::Page;
    struct Case {
        std::uint64_t after;
        std::size_t max;
        Page page;
        Seqs trace;
    };
    for (const Case& c : {Case{0, 0, Page::kOldest, {3, 4, 5, 6}},
                          Case{1, 2, Page::kOldest, {3, 4}}, Case{3, 2, Page::kOldest, {4, 5}},
                          Case{3, 2, Page::kNewest, {5, 6}}, Case{5, 9, Page::kNewest, {6}},
                          Case{6, 0, Page::kOldest, {}}, Case{99, 0, Page::kOldest, {}}}) {
        EXPECT_EQ(SeqsOf(view.TraceSince(c.after, c.max, c.page)), c.trace)
            << "after " << c.after << ", max " << c.max;
    }
    EXPECT_EQ(SeqsOf(view.PdoValuesSince(0, 2)), (Seqs{14, 15}));
    EXPECT_EQ(SeqsOf(view.PdoValuesSince(0, 2, Page::kNewest)), (Seqs{17, 18}));
    const auto last = view.PdoValuesSince(17, 0);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].name, "Enable");
    EXPECT_EQ(view.TraceSince(5, 0).at(0).text, view.TraceSince(0, 0).back().text);
    EXPECT_EQ(view.TraceSince(5, 0).at(0).text,
              "TPDO1 of node 5: Digital inputs.Input 1 = 5 (0x05), Analogue inputs.Input 1 = 0, "
              "Enable = false");

    ViewOptions none;
    none.traceCapacity = 0;
    NetworkView keepsNothing(OptionsWith(clock, none));
    keepsNothing.Take(Heartbeat(5, 0x05));
    EXPECT_TRUE(keepsNothing.TraceSince(0, 0).empty());
    EXPECT_EQ(keepsNothing.LastTraceSeq(), 1u);
}

// Frames per second by service over a window that slides: what came in the last second,
// then nothing once the bus has been quiet a second; losses, bus errors and the bus load.
TEST(NetworkView, RatesPerServiceOverTheLastSecond) {
    TestClock clock;
    NetworkView view(OptionsWith(clock));
    NetworkDescription network;
    network.master.bitRate = 250000;
    view.SetNetwork(network);
    EXPECT_EQ(view.Bus().bitRate, 250000u);
    EXPECT_FALSE(view.Bus().load);

    for (int i = 0; i < 50; ++i) {  // over one second: 30 heartbeats, 20 SYNCs
        CaptureRecord record = i % 5 < 3 ? Heartbeat(5, 0x05) : Frame(0x080, {});
        record.lostBefore = i == 10 ? 7 : 0;
        view.Take(record);
        clock.Advance(20ms);
    }
    const auto rateOf = [](const BusView& bus, Service service) {
        for (const ServiceRate& rate : bus.byService) {
            if (rate.service == service) {
                return rate.framesPerSecond;
            }
        }
        return -1.0;
    };
    BusView bus = view.Bus();
    EXPECT_DOUBLE_EQ(rateOf(bus, Service::kHeartbeat), 30);
    EXPECT_DOUBLE_EQ(rateOf(bus, Service::kSync), 20);
    EXPECT_DOUBLE_EQ(rateOf(bus, Service::kPdo), 0);
    EXPECT_DOUBLE_EQ(bus.framesPerSecond, 50);
    EXPECT_EQ(bus.byService.size(), kServiceCount);
    EXPECT_EQ(bus.frames, 50u);
    EXPECT_EQ(bus.overruns, 7u);

    clock.Advance(500ms);
    EXPECT_DOUBLE_EQ(view.Bus().framesPerSecond, 25);
    clock.Advance(600ms);
    EXPECT_DOUBLE_EQ(view.Bus().framesPerSecond, 0);

    BusLoadReading load;
    load.bitRate = 1000000;
    load.lastSecond = 0.4;
    view.SetBusLoad(load);
    EXPECT_EQ(view.Bus().bitRate, 1000000u);
    EXPECT_EQ(view.Bus().load, 0.4);
}

// The capture reader and the host's other threads at once (run under TSan): every line
// arrives once, in order, to a reader that pages by seq.
TEST(NetworkView, TakeAndReadersRunAtOnce) {
    TestClock clock;
    ViewOptions options;
    options.traceCapacity = 100000;
    NetworkView view(OptionsWith(clock, options));
    constexpr int kBatches = 300;
    constexpr int kBatchSize = 20;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        view.SetNodeDescription(5, tavikcan::eds::ParseEdsText(kIoEds, "'io.eds'"));
        std::uint64_t seq = 0;
        std::uint64_t version = 0;
        while (true) {
            const bool last = done.load();
            for (const TraceLine& line : view.TraceSince(seq, 97)) {
                ASSERT_EQ(line.seq, seq + 1);
                seq = line.seq;
            }
            for (const NodeView& node : view.NodesChangedSince(version)) {
                version = std::max(version, node.version);
            }
            view.PdoValuesSince(0, 10, NetworkView::Page::kNewest);
            view.Bus();
            view.Emergencies(5);
            if (last && seq == view.LastTraceSeq()) {
                break;
            }
        }
        EXPECT_EQ(seq, static_cast<std::uint64_t>(kBatches * kBatchSize));
    });
    std::thread host([&] {
        for (int i = 0; i < 50; ++i) {
            NodeIdentity identity;
            identity.vendorId = static_cast<std::uint32_t>(i);
            view.SetIdentity(5, identity);
            view.Pdos();
            view.Nodes();
        }
    });
    std::vector<CaptureRecord> batch;
    for (int b = 0; b < kBatches; ++b) {
        batch.clear();
        for (int i = 0; i < kBatchSize; ++i) {
            switch (i % 4) {
                case 0:
                    batch.push_back(Heartbeat(5, i % 8 == 0 ? 0x05 : 0x7F));
                    break;
                case 1:
                    batch.push_back(Emergency(5, 0x1000, 0x01, kEpochMicros));
                    break;
                default:
                    batch.push_back(Frame(0x185, {1, 2, 3}));
                    break;
            }
        }
        view.Take(batch);
        clock.Advance(1ms);
    }
    done = true;
    host.join();
    reader.join();
    EXPECT_EQ(view.Bus().frames, static_cast<std::uint64_t>(kBatches * kBatchSize));
}

}  // namespace
