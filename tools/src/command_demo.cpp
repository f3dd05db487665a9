// `tavikcan demo`: the library's typical sequence of use against a simulated bridge with
// three CANopen nodes, in a few seconds and without hardware. Every wait is bounded.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "boot_view.h"
#include "command.h"
#include "environment.h"
#include "errors.h"
#include "free_port.h"
#include "master_names.h"
#include "output.h"
#include "pdo_report.h"
#include "session.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/pdo_parameters.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/typed_value.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The simulated nodes, the identity reads, the state lines and the boot description all loop over
// this list. Several steps name nodes directly instead: the wait for three nodes, the stop of node
// 6, the counts for 0x185 to 0x187, the emergency of node 5 and the transfer to node 7. Change the
// list and those places together.
constexpr std::uint8_t kNodes[] = {5, 6, 7};

// What the two subscribers saw. They run on the dispatcher threads "Pdo Receive" and
// "Emcy Receive"; the lock covers only these counters, never a library call.
struct Received {
    // Guards the three containers below: the dispatcher threads write them while the demo's own
    // thread reads them.
    std::mutex lock;
    // Signalled only after an emergency has been queued. The PDO callback does not notify, so code
    // interested in PDOs takes snapshots with Counts() instead.
    std::condition_variable changed;
    // Running totals keyed by COB-ID. They are never reset, so the difference between two
    // snapshots is the number of PDOs received in between.
    std::map<std::uint32_t, std::uint64_t> pdoCounts;
    // Text of the newest PDO per COB-ID; each arrival overwrites the one before.
    std::map<std::uint32_t, std::string> lastPdo;
    std::deque<std::shared_ptr<TavikCanEmergency>> emergencies;

    // Returns a copy, so callers can compare and print the counts without holding the lock and
    // delaying the dispatcher thread.
    std::map<std::uint32_t, std::uint64_t> Counts() {
        std::lock_guard<std::mutex> guard(lock);
        return pdoCounts;
    }
};

void Step(int number, const char* title) {
    std::cout << "\n[" << number << "] " << title << "\n";
}
void Say(const std::string& text) {
    std::cout << "    " << text << "\n";
}

// Polls every 20 ms and tests the condition before the deadline, so it is evaluated at least once
// even with a zero timeout. The wait can overrun by one sleep plus the time the condition itself
// takes. The callers in Demo ignore the result: after a timeout they carry on and print whatever
// state was reached.
template <class Condition>
bool WaitUntil(std::chrono::milliseconds timeout, Condition condition) {
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string ReadText(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                     std::uint8_t sub) {
    auto bytes = ReadObject(can, node, index, sub, 256);
    return DecodeValue(ValueType::Str, bytes).text;
}

std::uint32_t ReadU32(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                      std::uint8_t sub) {
    auto bytes = ReadObject(can, node, index, sub, 8);
    std::uint32_t value = 0;
    // Assembles the value from little-endian bytes and ignores those beyond the fourth, so the
    // shift never exceeds 24. Shorter objects are zero-extended: the bytes 92 01 give 0x00000192,
    // and an empty answer gives 0.
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

// Queries the nodes one after another, so the line is not a snapshot of a single instant.
std::string StateLine(TavikCanInterface& can) {
    std::string line;
    for (auto node : kNodes) {
        if (!line.empty())
            line += ", ";
        line += "node " + std::to_string(node) + " " + NodeStateName(can.GetNodeState(node));
    }
    return line;
}

// One line of PDO counts and rates over the last `window`.
std::string PdoLine(const std::map<std::uint32_t, std::uint64_t>& now,
                    const std::map<std::uint32_t, std::uint64_t>& before, double seconds) {
    std::string line;
    // A COB-ID missing from the earlier snapshot counts from 0, so a newly seen PDO enters the
    // rate with its full count. With 12 now, 7 before and 0.5 s, the rate is (12 - 7) / 0.5 =
    // 10.0/s.
    for (const auto& [cobId, count] : now) {
        auto previous = before.count(cobId) ? before.at(cobId) : 0;
        char rate[32];
        // A window of zero length gives 0.0 rather than a division by zero.
        std::snprintf(rate, sizeof rate, "%.1f/s",
                      seconds > 0 ? static_cast<double>(count - previous) / seconds : 0.0);
        line += "  0x" + Hex(cobId, 3) + ": " + std::to_string(count) + " (" + rate + ")";
    }
    return line.empty() ? "  (none yet)" : line;
}

// Shows received PDOs live for `duration`: redrawn in place on a terminal, a line per
// second otherwise.
void ShowPdosLive(Received& received, std::chrono::milliseconds duration) {
    bool terminal = StdoutIsTerminal();
    auto start = Clock::now();
    // `windowStart` and `before` belong together: they mark the moment and the totals from which
    // the rate is measured, and must be moved in the same step.
    auto windowStart = start;
    auto before = received.Counts();
    std::string last;
    // Time is checked before each sleep, so the last pass may end up to one interval late. With
    // 2000 ms and output to a file, this prints two lines.
    while (Clock::now() - start < duration) {
        std::this_thread::sleep_for(terminal ? 250ms : 1000ms);
        auto now = received.Counts();
        double seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
        last = PdoLine(now, before, seconds);
        if (terminal) {
            // The carriage return rewrites the same line, and the trailing blanks cover remains of
            // a slightly longer previous one. The flush is needed because no newline follows.
            std::cout << "\r    PDOs" << last << "   " << std::flush;
        } else {
            std::cout << "    PDOs" << last << "\n";
        }
        // On a terminal, redraws come every 250 ms but the window restarts only after a full
        // second, so the rate is averaged over a growing span rather than a quarter second each
        // time. Without a terminal, the sleep alone lasts a second, so every line starts a new
        // window.
        if (seconds >= 1.0) {
            before = now;
            windowStart = Clock::now();
        }
    }
    if (terminal)
        std::cout << "\n";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Takes a fraction, not a percentage: 0.25 becomes "25.0 %". An empty optional, meaning no figure
// is available, becomes "-".
std::string Percent(const std::optional<double>& fraction) {
    if (!fraction)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *fraction * 100.0);
    return text;
}

// The same 4 KiB SDO write on the untimed bus and at 125 kbit/s, where every frame takes its
// real bit time: how long it takes and how busy it keeps the bus. The bus stays timed
// afterwards; nothing later in the demo depends on it.
void ShowTimedTransfer(TavikCanInterface& can, sim::Simulator& simulator) {
    constexpr std::uint8_t kNode = 7;
    constexpr std::uint16_t kIndex = 0x2000;  // the default device's 4 KiB data buffer
    // Fills the buffer with 3, 10, 17 and so on, modulo 256: index 36 gives 255 and index 37 gives
    // 6. As 7 is odd, any 256 consecutive bytes all differ, so lost or shifted blocks show up in
    // the comparison unless the shift is a multiple of 256.
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Measures the wall time of the whole WriteObject call, so driver and bridge time are included
    // along with the bus.
    auto timedWrite = [&] {
        auto start = Clock::now();
        WriteObject(can, kNode, kIndex, 0, data);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Has to run before SetBitRate, since nothing here switches the bus back to untimed.
    const double untimed = timedWrite();
    Say("SdoWrite of " + std::to_string(data.size()) + " bytes to node 7, object 0x2000:00, " +
        "on the untimed bus: " + Seconds(untimed));
    simulator.SetBitRate(125000);
    // For scale, the payload alone is 4096 * 8 = 32768 bits, about 0.26 s at 125000 bit/s; frame
    // overhead and the SDO protocol's own frames come on top.
    const double timed = timedWrite();
    // Taken before the object is read back, so that the figures describe the write and not the
    // second transfer.
    const sim::BusLoadStats load = simulator.BusLoad();
    const double busy = std::chrono::duration<double>(load.busy).count();
    Say("the same at 125 kbit/s: " + Seconds(timed) + "; " + std::to_string(load.frames) +
        " frames kept the bus busy for " + Seconds(busy) +
        " (the transfer's, PDOs and heartbeats: each frame's bits with its stuff bits)");
    Say("bus load: " + Percent(load.last_second) + " over the last second, " +
        Percent(load.since_start) + " since the bit rate was set");
    const auto back = ReadObject(can, kNode, kIndex, 0, static_cast<std::int32_t>(data.size()));
    Say(std::string("read back at 125 kbit/s: ") +
        (back == data ? "the same 4096 bytes" : "different bytes"));
    // The outcome is printed first and a mismatch then ends the demo as failed, so the output
    // shows the reason.
    if (back != data) {
        throw ToolError(kExitFailure, "the object read back differs from what was written");
    }
}

// --- network boot: the closing boot. The three nodes as a network file would describe them
// (the built-in device's identity, a heartbeat each, node 5's TPDO1 sent every 100 ms),
// booted at once through the master library's NetworkBoot.
Tavik::Metrology::Can::TavikCan::Master::NetworkDescription DemoNetwork() {
    namespace master = Tavik::Metrology::Can::TavikCan::Master;
    master::NetworkDescription network;
    network.master.nodeId = 1;
    network.master.bootUpTimeout = 2000;
    for (auto node : kNodes) {
        master::SlaveDescription slave;
        slave.name = "io" + std::to_string(node);
        slave.nodeId = node;
        slave.mandatory = true;
        // Same period in milliseconds as Demo writes to 0x1017 in the simulator, and as the text
        // in ShowBoot announces.
        slave.heartbeatProducer = 250;
        slave.identity.vendorId = sim::kBuiltInVendorId;
        slave.identity.productCode = sim::kBuiltInProductCode;
        slave.identity.revision = sim::kBuiltInRevision;
        // Each simulated node has its own serial number, the base plus the node ID, so node 6 is
        // expected to report base + 6.
        slave.identity.serial = sim::kBuiltInSerialBase + node;
        network.slaves.push_back(slave);
    }
    master::PdoDescription tpdo;
    tpdo.transmit = true;
    tpdo.number = 1;
    // Transmission type 0xFF is event-driven in CANopen; together with the event timer, the PDO is
    // also sent periodically.
    tpdo.transmission = 0xFF;
    tpdo.eventTimer = 100;
    // The front slave is node 5 because kNodes starts with 5. Reordering that list would move the
    // TPDO to another node, while the printed text still says node 5.
    network.slaves.front().pdos.push_back(tpdo);
    return network;
}

void ShowBoot(TavikCanInterface& can) {
    namespace master = Tavik::Metrology::Can::TavikCan::Master;
    const master::NetworkDescription network = DemoNetwork();
    Say("each node on a thread of its own: reset communication, identity (0x1018), "
        "configuration (node 5's TPDO1), heartbeat producer 250 ms, NMT start");
    master::NetworkBoot boot(can, network);
    BootView view(BootView::Mode::kLines, network);
    // Run blocks until the boot has ended; meanwhile the callback hands each progress report to
    // the view, which therefore has to exist first.
    const master::BootReport report =
        boot.Run({}, [&view](const master::BootProgress& progress) { view.Show(progress); });
    // Printed before the success check, so a failed boot still shows its result table.
    BootView::PrintTable(report);
    if (!report.Succeeded()) {
        throw ToolError(kExitFailure, "the demo's network did not boot");
    }
    Say("booted in " + std::to_string(report.duration.count()) +
        " ms; `tavikcan boot FILE` "
        "does this for a network file");
}
// --- end network boot

int Demo(const CommonOptions& common) {
    auto started = Clock::now();
    std::cout << "tavikcan demo: the client library against a simulated CAN-to-Ethernet bridge\n"
                 "with three CANopen nodes on loopback (no hardware needed).\n";

    // ---- The simulator, on ports nobody else uses.
    Step(1, "Start the embedded bridge simulator");
    // The port is chosen up front because both sides need the same number: the simulator sends its
    // beacons there and the driver listens there. Zero means none was found.
    std::uint16_t beaconPort = FreeUdpPort();
    if (beaconPort == 0) {
        throw ToolError(kExitFailure, "no free UDP port on loopback for the discovery beacons");
    }
    sim::SimulatorOptions options;
    // Port 0 lets the system choose a free TCP port; the real number is read from simulator.Port()
    // after Start().
    options.port = 0;
    options.beacon_port = beaconPort;
    options.beacon_interval = 200ms;
    sim::Simulator simulator(options);
    for (auto node : kNodes) {
        auto handle = simulator.AddDefaultNode(node);
        try {
            // 0x1017 is the producer heartbeat time in milliseconds.
            handle.WriteUnsigned(0x1017, 0, 250);  // quicker heartbeats: states show sooner
        } catch (const sim::SimulatorError&) {
            // A node without a heartbeat object still works; states then take longer.
        }
    }
    simulator.Start();
    Say("bridge \"" + options.bridge_name +
        "\" listening on 127.0.0.1:" + std::to_string(simulator.Port()) + ", beacons to UDP " +
        options.beacon_host + ":" + std::to_string(beaconPort));
    Say("nodes 5, 6 and 7: default I/O devices");

    // The open driver reads these; they point it at this simulator only.
    SetEnvironment("TAVIKCAN_DISCOVERY_PORT", std::to_string(beaconPort));
    // With a beacon every 200 ms, a listening time of 700 ms spans at least three of them, so one
    // lost beacon does not hide the bridge.
    SetEnvironment("TAVIKCAN_DISCOVERY_MS", "700");
    SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator.Port()));
    SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
    SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "500");

    // Declared outside the session's block because the callbacks hold a reference to it: the
    // session is destroyed first, while the counters still exist.
    Received received;
    {
        Session session(common);
        TavikCanInterface& can = session.Can();

        Step(2, "Load the driver");
        session.Load();
        auto version = can.DllVersion();
        Say("Load(\"" + can.DllName() + "\") bound all 24 entry points");
        if (version) {
            Say("driver file " + version->FileName());
            Say("file version " +
                (version->FileVersion().empty() ? std::string("(none)") : version->FileVersion()));
        }

        Step(3, "EnumerateBridges: listen for discovery beacons");
        auto bridges = session.Discover();
        Say(std::to_string(bridges.size()) + " bridge(s) found");
        for (const auto& bridge : bridges)
            Say(bridge->ToString());
        // Guards the front() calls in the next step, which need at least one bridge.
        if (bridges.empty()) {
            throw ToolError(kExitBridge, "the simulator's beacon did not arrive");
        }

        Step(4, "Connect to the first bridge");
        can.SetTcpTimeout(2000);
        can.Connect(bridges.front());
        Say("Connect(" + IpText(*bridges.front()) +
            "): IsConnected = " + (can.IsConnected() ? "true" : "false"));

        Step(5, "EnumerateNodes, then each node's identity, name and state by SDO");
        ByteArray table;
        // Fetches a fresh table on every call and leaves it in `table`, so the listing below uses
        // the result of the last poll. A null table counts as no nodes.
        auto countNodes = [&] {
            table = can.EnumerateNodes();
            int count = 0;
            for (std::size_t i = 0; table && i < table.size(); ++i)
                count += table[i] == TAVIKCAN_NODE_DETECTED;
            return count;
        };
        // Nodes may turn up one by one, so the table is polled for up to 3 s until three are
        // detected.
        WaitUntil(3000ms, [&] { return countNodes() >= 3; });
        std::string seen;
        // The position in the table is the node ID: a detected entry at index 5 is printed as 5.
        for (std::size_t i = 0; table && i < table.size(); ++i) {
            if (table[i] == TAVIKCAN_NODE_DETECTED)
                seen += (seen.empty() ? "" : ", ") + std::to_string(i);
        }
        Say("nodes seen on the bus: " + (seen.empty() ? std::string("none") : seen));
        for (auto node : kNodes) {
            // The reads run one after another, and an exception from any of them ends the demo, as
            // nothing catches it here. Object 0x1018 holds the identity in subindexes 1 to 4.
            std::string name = ReadText(can, node, 0x1008, 0);
            std::uint32_t deviceType = ReadU32(can, node, 0x1000, 0);
            std::uint32_t vendor = ReadU32(can, node, 0x1018, 1);
            std::uint32_t product = ReadU32(can, node, 0x1018, 2);
            std::uint32_t revision = ReadU32(can, node, 0x1018, 3);
            std::uint32_t serial = ReadU32(can, node, 0x1018, 4);
            Say("node " + std::to_string(node) + ": " + name + ", device type 0x" +
                Hex(deviceType, 8) + ", vendor 0x" + Hex(vendor, 8) + ", product 0x" +
                Hex(product, 8) + ", revision 0x" + Hex(revision, 8) + ", serial " +
                std::to_string(serial) + ", " + NodeStateName(can.GetNodeState(node)));
        }

        Step(6, "RegisterEvents and RegisterApiEvents(true)");
        // Both callbacks run on dispatcher threads and do no more than store data under the lock;
        // all printing stays on the demo's thread.
        can.RegisterEvents(
            [&received](std::shared_ptr<TavikCanPdo> pdo) {
                if (!pdo)
                    return;
                std::lock_guard<std::mutex> guard(received.lock);
                ++received.pdoCounts[pdo->CobId()];
                received.lastPdo[pdo->CobId()] = pdo->ToString();
            },
            [&received](std::shared_ptr<TavikCanEmergency> emergency) {
                {
                    // The inner block releases the lock before the notification, so the woken
                    // thread does not immediately block on it.
                    std::lock_guard<std::mutex> guard(received.lock);
                    received.emergencies.push_back(std::move(emergency));
                }
                received.changed.notify_all();
            });
        // Switched on only after the handlers are registered, and switched off again in step 14
        // before the PDOs are unregistered.
        can.RegisterApiEvents(true);
        Say("PDOs arrive on the thread \"Pdo Receive\", emergencies on \"Emcy Receive\"");

        Step(7, "RegisterPdo for each node's TPDO1, NMT start, live PDOs");
        for (auto node : kNodes) {
            std::uint32_t cobId = 0x180u + node;
            try {
                // Only the low 11 bits are the COB-ID, the upper bits being flags: 0x40000185 &
                // 0x7FF gives 0x185. If the read fails, the default 0x180 + 5 = 0x185 stands for
                // node 5.
                cobId = ReadU32(can, node, 0x1800, 1) & 0x7FF;
            } catch (const std::exception&) {
                // The predefined connection set is the fallback.
            }
            auto pdo = std::make_shared<TavikCanPdo>();
            pdo->CobId(cobId);
            can.RegisterPdo(pdo);
            Say("RegisterPdo(0x" + Hex(cobId, 3) + ") for node " + std::to_string(node));
        }
        Say("before: " + StateLine(can));
        // Node ID 0 addresses all nodes in an NMT command.
        can.SetNodeState(0, TAVIKCAN_NMT_START);
        Say("SetNodeState(0, start): every node goes operational");
        // NMT commands are not acknowledged in CANopen, so success can be seen only in the node
        // states. The condition holds once a single pass finds all three operational.
        WaitUntil(2000ms, [&] {
            for (auto node : kNodes) {
                if (can.GetNodeState(node) != TAVIKCAN_NODE_STATE_OPERATIONAL)
                    return false;
            }
            return true;
        });
        Say("after:  " + StateLine(can));
        ShowPdosLive(received, 2000ms);
        {
            std::lock_guard<std::mutex> guard(received.lock);
            for (const auto& [cobId, text] : received.lastPdo)
                Say("last " + text);
        }

        Step(8, "NMT stop of node 6 and its effect");
        // Node 6 stays stopped until the boot in step 13. A stopped CANopen node answers no SDOs,
        // so the steps in between address nodes 5 and 7.
        can.SetNodeState(6, TAVIKCAN_NMT_STOP);
        WaitUntil(2000ms, [&] { return can.GetNodeState(6) == TAVIKCAN_NODE_STATE_STOPPED; });
        Say("SetNodeState(6, stop): " + StateLine(can));
        // A PDO the node sent just before the stop may still be on its way through the
        // driver and the dispatcher: let it arrive before counting.
        std::this_thread::sleep_for(300ms);
        auto countsBefore = received.Counts();
        std::this_thread::sleep_for(700ms);
        auto countsAfter = received.Counts();
        // A COB-ID absent from a snapshot counts as 0. With 40 before and 47 after, the result is
        // 7.
        auto delta = [&](std::uint32_t cobId) {
            return (countsAfter.count(cobId) ? countsAfter[cobId] : 0) -
                   (countsBefore.count(cobId) ? countsBefore[cobId] : 0);
        };
        // These are the predefined COB-IDs, 0x180 plus the node ID; they have to match the ones
        // registered in step 7 for the counts to mean anything.
        Say("PDOs in the next 0.7 s: node 5 " + std::to_string(delta(0x185)) + ", node 6 " +
            std::to_string(delta(0x186)) + " (stopped nodes send no PDOs), node 7 " +
            std::to_string(delta(0x187)));

        Step(9, "An emergency triggered in the simulator");
        // The five bytes fill the manufacturer field: an EMCY frame has 8 bytes, of which two
        // carry the error code and one the error register.
        simulator.GetNode(5).TriggerEmergency(0x2310, {0x01, 0x02, 0x03, 0x04, 0x05});
        Say("node 5 raises EMCY 0x2310 (output current too high)");
        std::shared_ptr<TavikCanEmergency> emergency;
        {
            std::unique_lock<std::mutex> guard(received.lock);
            // The predicate is tested before waiting, so an emergency that arrived earlier is not
            // missed and a spurious wake-up does not end the wait.
            received.changed.wait_for(guard, 3s, [&] { return !received.emergencies.empty(); });
            if (!received.emergencies.empty())
                emergency = received.emergencies.front();
        }
        if (!emergency) {
            throw ToolError(kExitFailure, "the emergency did not arrive within 3 s");
        }
        // Refers into the emergency object, which the local shared pointer keeps alive; the lock
        // is no longer needed for printing.
        const ByteArray& field = emergency->ManufacturerErrorField;
        Say("received: node " + std::to_string(emergency->NodeId()) + ", error code 0x" +
            Hex(static_cast<std::uint16_t>(emergency->ErrorCode()), 4) + ", error register 0x" +
            Hex(emergency->ErrorRegister(), 2) + ", manufacturer field " +
            (field ? HexBytes(std::span<const std::uint8_t>(field.data(), field.size()))
                   : std::string("(none)")));

        Step(10, "An SDO abort, as the host sees it");
        Say("SdoRead of node 5, object 0x2FFF:00 (the node has no such object)");
        // Here the abort is the expected outcome. A read that succeeds reaches the throw below it
        // and ends the demo as failed.
        try {
            ReadObject(can, 5, 0x2FFF, 0, 64);
            throw ToolError(kExitFailure, "the read of a missing object did not fail");
        } catch (const TavikCanInteropSdoException& e) {
            Say("TavikCanInteropSdoException: " + e.Message());
            // The exception may carry no result, so the abort code is printed only when there is
            // one.
            if (e.Result()) {
                std::string text = AbortCodeText(e.Result()->AbortCode());
                Say("Result: ResultCode " + std::to_string(e.Result()->ResultCode()) +
                    ", AbortCode 0x" + Hex(e.Result()->AbortCode(), 8) +
                    (text.empty() ? "" : " (" + text + ")"));
            }
        }

        Step(11, "A node's PDOs, as `tavikcan pdo show 5` lists them");
        // The language does not fix which of the two ReadPdos calls runs first, so neither may
        // depend on the other.
        PrintPdoReport(5, ReadPdos(can, 5, PdoKind::kReceive), ReadPdos(can, 5, PdoKind::kTransmit),
                       std::nullopt);

        Step(12, "A timed transfer: the simulated bus at 125 kbit/s");
        // Leaves the bus at 125 kbit/s, so the boot in the next step runs at that speed too.
        ShowTimedTransfer(can, simulator);

        Step(13, "Boot the network (CiA 302-2) with the master library");
        // Placed after the other bus steps because it resets communication on all three nodes; it
        // also brings node 6 back from its stop.
        ShowBoot(can);

        Step(14, "UnregisterPdos, Disconnect, disposal");
        // Delivery of events is turned off before the registrations are removed, and both happen
        // while the connection is still open.
        can.RegisterApiEvents(false);
        can.UnregisterPdos();
        Say("UnregisterPdos()");
        // The session disconnects and disposes when it goes out of scope.
    }
    Say("Disconnect(), Dispose(): the driver is unloaded");
    // Stopped only after the session's block has ended, so that the driver disconnects from a
    // bridge that is still running.
    simulator.Stop();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    std::cout << "\nDone in " << elapsed << " s. Try `tavikcan --help` for the subcommands.\n";
    return kExitOk;
}

// Connects the demo to the tool's command interface and holds no state; Run passes the common
// options on and returns Demo's exit code.
class DemoCommand final : public Command {
  public:
    DemoCommand()
        : Command("demo",
                  "walk the library through its typical sequence against an embedded simulator") {}

    std::string Details() const override {
        return "Starts a simulated bridge with three nodes on loopback (free ports), loads the "
               "driver and shows discovery, connection, nodes, SDO, PDOs, NMT, an emergency, "
               "an SDO abort, a node's PDO configuration, an SDO transfer on a bus timed at "
               "125 kbit/s, and at the end a boot of the three nodes as a network. Needs no "
               "hardware and no arguments; takes a few seconds.";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kNone; }
    // The demo brings its own bridge: options that name another one are refused.
    unsigned UsedCommonOptions() const override { return kDriverOption | kTraceOption; }
    // Formed as the complement, so an option bit added later is refused by default until it is
    // listed as used.
    unsigned RefusedCommonOptions() const override { return ~UsedCommonOptions(); }

    void Define(CLI::App&, cli::HelpFormatter&) override {}
    int Run(const CommonOptions& common) override { return Demo(common); }
};

}  // namespace

// DemoCommand is local to this source, so the rest of the tool obtains it only through this
// function, which hands over ownership.
std::unique_ptr<Command> MakeDemoCommand() {
    return std::make_unique<DemoCommand>();
}

}  // namespace tavikcan::tool
