// The network boot (network_boot.h) against the embedded simulator through the open
// driver: a network of EDS nodes boots untimed and at 125 kbit/s, the configuration
// check skips a download that 0x1020 says is done, start_all_nodes, a dry run writes
// nothing, an optional slave's failure leaves the boot good, every error letter the
// simulator can bring about (with the other nodes booting regardless), and the watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/boot_error_letters.h"
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/sim/device_identity.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace Tavik::Metrology::Can::TavikCan::Master {
namespace {

using namespace Tavik::Metrology::Can::TavikCan::Interop;
using namespace std::chrono_literals;
namespace sim = ::tavikcan::sim;

// Callers pass decimal numbers. An empty value would behave differently on the two platforms:
// _putenv_s removes the variable, while setenv keeps it with an empty value.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The 1 lets setenv replace a value that is already there. Each test starts its own simulator
    // and writes that simulator's port, so the port of the test before must not stay.
    setenv(name, value.c_str(), 1);
#endif
}

// Binary mode hands the bytes over as they are, line ends included. The patterns given to Replace
// contain "\n", so they match a sample EDS with plain LF line ends. A file that cannot be opened
// reads as "", and the first Replace on it then fails the test.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. That
// matters because the simulator and the boot open these files soon after.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Changes the first occurrence and no other. ASSERT_NE needs a function returning void, which is
// why the text is changed in place. On a missing pattern it leaves this function but not the
// caller: the test is marked failed and the caller goes on with the text as it was.
void Replace(std::string& text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), with);
}

// The simulator's I/O device with the configuration date and time 0x1020.
std::string DeviceWithConfigurationStamp() {
    // The pattern includes the count of 15, so it ties this helper to the sample EDS: an optional
    // object added there makes this Replace fail until both counts here are raised. The new list
    // entry has to carry the number 16, the same as the new count.
    std::string eds = ReadText(std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
    Replace(eds, "[OptionalObjects]\nSupportedObjects=15\n",
            "[OptionalObjects]\nSupportedObjects=16\n16=0x1020\n");
    // Date and time are writable UNSIGNED32 entries that start at 0, so a fresh node matches no
    // stamp except 0/0 and the first boot with another stamp has to download. SubNumber=3 counts
    // sub-index 0 as well.
    eds += R"(
[1020]
ParameterName=Verify configuration
ObjectType=0x9
SubNumber=3

[1020sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=2
PDOMapping=0

[1020sub1]
ParameterName=Configuration date
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[1020sub2]
ParameterName=Configuration time
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0
)";
    return eds;
}

// The device with the application software version 0x1F56:01 of CiA 302-3.
std::string DeviceWithSoftwareVersion(const std::string& device, std::uint32_t version) {
    // `device` must be the text from DeviceWithConfigurationStamp: the pattern below looks for its
    // count of 16, which the plain sample EDS does not have.
    std::string eds = device;
    Replace(eds, "[OptionalObjects]\nSupportedObjects=16\n",
            "[OptionalObjects]\nSupportedObjects=17\n17=0x1F56\n");
    // The version goes in as a decimal number, so 0x00010002 appears as DefaultValue=65538. The
    // entry is read-only; the node holds this version from its start and the tests vary what the
    // network description expects.
    eds +=
        "\n[1F56]\nParameterName=Application software identification\nObjectType=0x8\n"
        "SubNumber=2\n\n[1F56sub0]\nParameterName=Number of entries\nObjectType=0x7\n"
        "DataType=0x0005\nAccessType=ro\nDefaultValue=1\nPDOMapping=0\n\n[1F56sub1]\n"
        "ParameterName=Program 1\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n"
        "DefaultValue=" +
        std::to_string(version) + "\nPDOMapping=0\n";
    return eds;
}

// Its DCF: both output bytes set; `refused` adds the vendor id, which the DCF calls
// writable and the node refuses (read-only there).
std::string Dcf(const std::string& device, bool refused) {
    // The values go in as ParameterValue lines right below the section headers, next to the
    // DefaultValue that stays. The simulated nodes are built from the EDS without them, so 0x11
    // and 0x22 can reach a node just by a download.
    std::string dcf = device;
    Replace(dcf, "[6200sub1]\n", "[6200sub1]\nParameterValue=0x11\n");
    Replace(dcf, "[6200sub2]\n", "[6200sub2]\nParameterValue=0x22\n");
    if (refused) {
        Replace(dcf, "[1018sub1]\n", "[1018sub1]\nParameterValue=0x12345678\n");
        // The search for the access type starts at the vendor id's own section. From the start of
        // the text it would find the first read-only entry of some other object. 13 is the length
        // of "AccessType=ro", so exactly that text is swapped.
        const auto vendor = dcf.find("[1018sub1]");
        const auto access = dcf.find("AccessType=ro", vendor);
        dcf.replace(access, 13, "AccessType=rw");
    }
    return dcf;
}

// The order counts: SetUp adds the slaves in this order, and the letter test takes slaves[1] to be
// node 3.
constexpr std::uint8_t kNodes[] = {2, 3, 4};
// In milliseconds. The boot writes it to 0x1017, and the watch test derives its shortest silence
// from it: 3 * 200 = 600 ms.
constexpr std::uint16_t kHeartbeat = 200;
// What 0x1F56:01 holds on a node made from software.eds. The software test also looks for it in a
// failure text, spelled 0x00010002, so a change here has to be made there too.
constexpr std::uint32_t kSoftwareVersion = 0x00010002;

struct NetworkParam {
    const char* name;
    // In bit/s; 0 is the value the untimed run passes to the simulator.
    std::uint32_t bitRate;
};

// Gives each test a fresh simulator with nodes 2, 3 and 4, a driver connected to it, and a
// description in which all three slaves are mandatory and match their nodes. A test then bends the
// description or a node before it runs a boot, so nothing carries over from one test to the next.
class NetworkBootTest : public ::testing::TestWithParam<NetworkParam> {
  protected:
    // The order matters: the files must exist before the nodes are made from them, the simulator
    // must run before its port is asked for, and the environment is set before the driver is
    // loaded and connected.
    void SetUp() override {
        // A folder of its own per test: the parameter's "/" made a "_", so that TearDown
        // removes all of it.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder = std::filesystem::temp_directory_path() /
                 ("network_boot_test_" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
        std::filesystem::create_directories(folder);
        const std::string device = DeviceWithConfigurationStamp();
        WriteText(folder / "device.eds", device);
        WriteText(folder / "device.dcf", Dcf(device, false));
        WriteText(folder / "refused.dcf", Dcf(device, true));
        WriteText(folder / "software.eds", DeviceWithSoftwareVersion(device, kSoftwareVersion));

        sim::SimulatorOptions options;
        // Leaves the port to be chosen at the start; Port() gives the real one afterwards, and it
        // reaches the driver through the environment.
        options.port = 0;
        options.beacon_interval = 0ms;
        options.bit_rate = GetParam().bitRate;
        simulator = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t node : kNodes) {
            simulator->AddEdsNode(node, folder / "device.eds");
        }
        simulator->Start();
        // Placed after Start(), since options.port is 0 and names no port that could be connected
        // to.
        SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator->Port()));
        // Together with the single retry set below, this keeps the cases short in which a node
        // does not answer.
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "300");
        can.Load();
        auto address = std::make_shared<TavikCanBridgeAddress>();
        const std::uint8_t loopback[] = {127, 0, 0, 1};
        address->IPAddress(ByteArray::CopyOf(std::span<const std::uint8_t>(loopback)));
        can.Connect(address);

        // Milliseconds. A node that stays silent holds up its boot for about this long, so it is
        // kept short for the failure cases; the boot time test raises it on purpose.
        network.master.bootUpTimeout = 2000;
        network.master.sdoRetries = 1;
        for (std::uint8_t node : kNodes) {
            SlaveDescription slave;
            slave.name = "io" + std::to_string(node);
            slave.nodeId = node;
            // The slave gets the DCF while the simulated node was made from the EDS. The outputs
            // 0x6200:01 and :02 therefore start at 0 and become 0x11 and 0x22 once a boot has
            // written them, which is how the tests tell a download from none.
            slave.dcf = folder / "device.dcf";
            // With every slave mandatory, one failure is enough to make Succeeded() false. Tests
            // that expect a good boot despite a failure set this to false for that slave.
            slave.mandatory = true;
            slave.heartbeatProducer = kHeartbeat;
            slave.identity.deviceType = 0x00030191;
            slave.identity.vendorId = 0x00000A5C;
            slave.identity.productCode = 0x00000401;
            slave.identity.revision = 0x00010000;
            // The serial number differs per node: node 3 is expected to have 0x00100003, the same
            // value the letter test restores after each case.
            slave.identity.serial = 0x00100000u + node;
            network.slaves.push_back(slave);
        }
    }

    void TearDown() override {
        // Runs after a failed SetUp too, so the connection is checked first. The simulator still
        // runs at this point; it is a member and goes away with the fixture, after the driver has
        // been disconnected and disposed of.
        if (can.IsConnected()) {
            can.Disconnect();
        }
        can.Dispose();
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that is still held open cannot
        // turn a passed test into a failed one.
        std::filesystem::remove_all(folder, ignored);
    }

    // The node must be listed, as the result of the search is dereferenced unchecked. The
    // reference points into network.slaves, so a push_back can make it dangle; take a copy before
    // adding a slave.
    SlaveDescription& Slave(std::uint8_t node) {
        return *std::find_if(network.slaves.begin(), network.slaves.end(),
                             [node](const SlaveDescription& s) { return s.nodeId == node; });
    }

    // The node must be in the report, and the reference lives as long as the report does. A slave
    // whose nodeId a test has changed is found under its new id.
    static const SlaveBootReport& Of(const BootReport& report, std::uint8_t node) {
        return *std::find_if(report.slaves.begin(), report.slaves.end(),
                             [node](const SlaveBootReport& s) { return s.nodeId == node; });
    }

    // Checks both sides: what the boot claims in its report, and the state the simulated node is
    // really in. Letter 0 stands for no error. Since it asks for operational, it does not fit
    // slaves that were merely checked or left unstarted.
    void ExpectBooted(const BootReport& report, std::uint8_t node) {
        const SlaveBootReport& slave = Of(report, node);
        EXPECT_EQ(slave.result, SlaveBootResult::kBooted)
            << "node " << int{node} << ": " << slave.detail;
        EXPECT_EQ(slave.letter, 0) << "node " << int{node};
        EXPECT_EQ(simulator->GetNode(node).State(), sim::NmtState::kOperational)
            << "node " << int{node};
    }

    std::filesystem::path folder;
    // Declared before `can`, so it is destroyed after it and the driver does not outlive the
    // simulator it was connected to.
    std::unique_ptr<sim::Simulator> simulator;
    TavikCanInterface can;
    NetworkDescription network;
};

TEST_P(NetworkBootTest, BootsEveryNodeWithItsConfigurationAndReportsEachStep) {
    // Guards `steps`, as the progress hook may be entered from a thread other than the test's.
    std::mutex mutex;
    std::map<std::uint8_t, std::vector<BootStep>> steps;
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run({}, [&](const BootProgress& progress) {
        std::lock_guard lock(mutex);
        auto& seen = steps[progress.nodeId];
        // A step can be reported several times in a row with different details. Such repeats are
        // folded into one, so kErrorControl twice counts once, while a step that comes back after
        // another one would still show up and fail the comparison.
        if (seen.empty() || seen.back() != progress.step) {
            seen.push_back(progress.step);
        }
    });
    EXPECT_TRUE(report.Succeeded());
    ASSERT_EQ(report.slaves.size(), 3u);
    for (std::uint8_t node : kNodes) {
        ExpectBooted(report, node);
        EXPECT_TRUE(Of(report, node).downloaded);
        EXPECT_TRUE(Of(report, node).started);
        // Node is a handle that acts on the simulator's node, so these reads show what the boot
        // has written.
        const sim::Node device = simulator->GetNode(node);
        EXPECT_EQ(device.ReadUnsigned(0x6200, 1), 0x11u);
        EXPECT_EQ(device.ReadUnsigned(0x6200, 2), 0x22u);
        EXPECT_EQ(device.ReadUnsigned(0x1017, 0), kHeartbeat);
        // kLssAssign is not among them because no slave here asks for LSS. A node without any
        // progress gets an empty list from steps[node], which differs from this one and fails too.
        const std::vector<BootStep> expected{
            BootStep::kReset, BootStep::kIdentity, BootStep::kDownload, BootStep::kErrorControl,
            BootStep::kReady, BootStep::kStart,    BootStep::kDone};
        EXPECT_EQ(steps[node], expected) << "node " << int{node};
    }
}

TEST_P(NetworkBootTest, MatchingConfigurationStampSkipsTheDownloadOnTheNextBoot) {
    // The simulated nodes set their communication area (0x1000-0x1FFF, 0x1020 with it)
    // back to the EDS's values on reset communication, as a device that was never told
    // to store does; so the stamp is checked on nodes the master does not reset.
    for (SlaveDescription& slave : network.slaves) {
        // Any pair other than 0/0 will do, since the nodes start with 0/0 and the first boot must
        // find a difference. Here it is day 15000 and 3600000 ms, that is 01:00 after midnight.
        slave.configurationDate = 15000;
        slave.configurationTime = 3600000;
        slave.resetCommunication = false;
    }
    {
        // The block ends the first boot's lifetime before the second is created, so the second
        // knows the configuration just from the nodes' 0x1020.
        NetworkBoot boot(can, network);
        const BootReport first = boot.Run();
        ASSERT_TRUE(first.Succeeded());
        for (std::uint8_t node : kNodes) {
            EXPECT_TRUE(Of(first, node).downloaded);
            EXPECT_EQ(simulator->GetNode(node).ReadUnsigned(0x1020, 1), 15000u);
            EXPECT_EQ(simulator->GetNode(node).ReadUnsigned(0x1020, 2), 3600000u);
        }
    }
    // The master restarts with its slaves pre-operational (else they would be L).
    for (std::uint8_t node : kNodes) {
        simulator->GetNode(node).SetState(sim::NmtState::kPreOperational);
    }
    // Changed behind the master's back: a boot that downloads would set it again.
    simulator->GetNode(3).WriteUnsigned(0x6200, 1, 0x77);
    // The date still matches and just the time differs (3600000 on the node, 1 expected), which
    // shows that both halves of the stamp have to agree.
    Slave(4).configurationTime = 1;  // this one's stamp no longer matches
    NetworkBoot boot(can, network);
    const BootReport second = boot.Run();
    for (const SlaveBootReport& slave : second.slaves) {
        // Checked ahead of the detailed expectations so that a failed slave is named with its
        // reason, instead of showing up as a wrong `downloaded` flag.
        ASSERT_NE(slave.result, SlaveBootResult::kFailed) << slave.name << ": " << slave.detail;
    }
    EXPECT_FALSE(Of(second, 2).downloaded);
    EXPECT_FALSE(Of(second, 3).downloaded);
    EXPECT_EQ(simulator->GetNode(3).ReadUnsigned(0x6200, 1), 0x77u);
    EXPECT_TRUE(Of(second, 4).downloaded);
    for (std::uint8_t node : kNodes) {
        ExpectBooted(second, node);
    }
}

TEST_P(NetworkBootTest, StartAllNodesStartsOnceEverySlaveIsReady) {
    network.master.startAllNodes = true;
    // Atomic, like the counter, because the hook may run on another thread while it sets them.
    std::atomic<bool> anyOperationalBeforeReady{false};
    std::atomic<int> ready{0};
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run({}, [&](const BootProgress& progress) {
        if (progress.step == BootStep::kReady) {
            // At each slave's kReady all nodes are looked at, not just the one reporting: a node
            // already operational while another is still becoming ready was started too early.
            for (std::uint8_t node : kNodes) {
                if (simulator->GetNode(node).State() == sim::NmtState::kOperational) {
                    anyOperationalBeforeReady = true;
                }
            }
            ++ready;
        }
    });
    // Shows that the hook really looked three times, once per slave. Without it the flag below
    // could be false just because no kReady was ever reported.
    EXPECT_EQ(ready.load(), 3);
    EXPECT_FALSE(anyOperationalBeforeReady) << "a slave was started before all were ready";
    EXPECT_TRUE(report.Succeeded());
    for (std::uint8_t node : kNodes) {
        ExpectBooted(report, node);
    }
}

TEST_P(NetworkBootTest, StartAllNodesStartsNothingWhenAMandatorySlaveFails) {
    network.master.startAllNodes = true;
    // The node has 0x401, so its identity check ends with M. The slave stays mandatory, which is
    // what holds back the start of the others.
    Slave(3).identity.productCode = 0x999;
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    EXPECT_FALSE(report.Succeeded());
    EXPECT_EQ(Of(report, 3).letter, 'M');
    for (std::uint8_t node : kNodes) {
        // Nodes 2 and 4 are in order and would be running without startAllNodes, as the letter
        // test shows; here they must wait for a start that does not come.
        EXPECT_NE(simulator->GetNode(node).State(), sim::NmtState::kOperational);
    }
}

TEST_P(NetworkBootTest, ConciseDcfConfiguresInsteadOfTheDcfsValues) {
    // Only 6200:01 in the concise DCF: the DCF's 6200:02 must not be written.
    std::vector<ConciseDcfEntry> entries;
    // Compiles the DCF and keeps a single entry, so the file written below differs from the DCF by
    // exactly what is left out.
    for (const ConciseDcfEntry& entry :
         CompileConciseDcf(eds::ReadEdsFile(folder / "device.dcf"), 3, false)) {
        if (entry.index == 0x6200 && entry.subindex == 1) {
            entries.push_back(entry);
        }
    }
    ASSERT_EQ(entries.size(), 1u);
    const auto bytes = EncodeConciseDcf(entries);
    // The temporary stream closes the file at the end of the statement, before the boot reads it.
    std::ofstream(folder / "node3.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Slave(3).conciseDcf = folder / "node3.bin";
    // The file does not exist. The slave is made optional so that its failure with J does not
    // spoil the boot that node 3 is checked in.
    Slave(4).conciseDcf = folder / "missing.bin";
    Slave(4).mandatory = false;
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    EXPECT_TRUE(report.Succeeded());
    ExpectBooted(report, 3);
    EXPECT_EQ(simulator->GetNode(3).ReadUnsigned(0x6200, 1), 0x11u);
    // 0 is the EDS's starting value. If the DCF were written in addition to the concise DCF, this
    // would be 0x22.
    EXPECT_EQ(simulator->GetNode(3).ReadUnsigned(0x6200, 2), 0u);
    EXPECT_EQ(Of(report, 4).letter, 'J') << Of(report, 4).detail;
}

TEST_P(NetworkBootTest, DryRunChecksAndWritesNothing) {
    for (SlaveDescription& slave : network.slaves) {
        // Differs from the 0/0 on the nodes, so a real boot would have to download. The dry run
        // must say so in downloadNeeded without doing it.
        slave.configurationDate = 1;
        slave.configurationTime = 2;
    }
    // Gives the dry run something to find: it compares identities like a real boot and reports D,
    // so it is more than a run that skips everything.
    Slave(4).identity.vendorId = 0x42;
    std::map<std::uint8_t, std::uint64_t> heartbeatBefore;
    for (std::uint8_t node : kNodes) {
        // The starting heartbeat time comes from the sample EDS, so it is read and compared
        // afterwards instead of being written down here.
        heartbeatBefore[node] = simulator->GetNode(node).ReadUnsigned(0x1017, 0);
    }
    NetworkBoot boot(can, network);
    BootOptions options;
    options.dryRun = true;
    const BootReport report = boot.Run(options);
    EXPECT_TRUE(report.dryRun);
    for (std::uint8_t node : {2, 3}) {
        EXPECT_EQ(Of(report, node).result, SlaveBootResult::kChecked);
        EXPECT_TRUE(Of(report, node).downloadNeeded);
    }
    EXPECT_EQ(Of(report, 4).letter, 'D');
    for (std::uint8_t node : kNodes) {
        const sim::Node device = simulator->GetNode(node);
        EXPECT_EQ(device.ReadUnsigned(0x6200, 1), 0u) << "a dry run wrote to node " << int{node};
        EXPECT_EQ(device.ReadUnsigned(0x1017, 0), heartbeatBefore[node])
            << "a dry run wrote to node " << int{node};
        // Nodes 2 and 3 passed their checks and still must not be started.
        EXPECT_EQ(device.State(), sim::NmtState::kPreOperational);
    }
}

TEST_P(NetworkBootTest, AbsentOptionalSlaveLeavesTheBootGood) {
    SlaveDescription absent = network.slaves.front();
    absent.name = "absent";
    // The simulator has no node 9, so nothing answers there. The rest of the description is a
    // valid copy, which leaves absence as the single cause of the letter B.
    absent.nodeId = 9;
    absent.mandatory = false;
    network.slaves.push_back(absent);
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    EXPECT_TRUE(report.Succeeded());
    EXPECT_EQ(Of(report, 9).result, SlaveBootResult::kFailed);
    EXPECT_EQ(Of(report, 9).letter, 'B');
    for (std::uint8_t node : kNodes) {
        ExpectBooted(report, node);
    }
}

TEST_P(NetworkBootTest, UnconfiguredSlaveGetsItsNodeIdByLssAndBoots) {
    simulator->AddUnconfiguredEdsNode(folder / "device.eds", 0x00ABCDEF);
    // The copy brings device type, vendor, product code and revision along. The serial number
    // alone tells the two LSS slaves apart, and just the first of them names a device that exists.
    SlaveDescription assigned = network.slaves.front();
    assigned.name = "assigned";
    assigned.nodeId = 10;
    assigned.lss = true;
    assigned.identity.serial = 0x00ABCDEF;
    network.slaves.push_back(assigned);
    SlaveDescription unknown = assigned;
    unknown.name = "unknown";
    unknown.nodeId = 11;
    unknown.identity.serial = 0x00FEDCBA;  // no such device
    // Optional, so that the search that finds nothing does not turn the report into a failed one.
    unknown.mandatory = false;
    network.slaves.push_back(unknown);
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    EXPECT_TRUE(report.Succeeded());
    // Looks the node up in the simulator under id 10, which works once the device has really taken
    // that id.
    ExpectBooted(report, 10);
    EXPECT_EQ(simulator->GetNode(10).ReadUnsigned(0x6200, 1), 0x11u);
    EXPECT_EQ(Of(report, 11).result, SlaveBootResult::kFailed);
    // This failure is told by its step and its text; the letter is left unchecked.
    EXPECT_EQ(Of(report, 11).failedStep, BootStep::kLssAssign);
    EXPECT_NE(Of(report, 11).detail.find("LSS"), std::string::npos) << Of(report, 11).detail;
    for (std::uint8_t node : kNodes) {
        ExpectBooted(report, node);
    }
}

// One failure per case, on node 3, made by the simulator's own failure API; nodes 2 and 4
// boot regardless.
struct LetterCase {
    // Shown by SCOPED_TRACE with a failed expectation, so that the case can be found in a loop
    // over all of them.
    const char* name;
    char letter;
    // Sets node 3 (and its description) up to fail; may return a progress hook that acts
    // during the boot.
    std::function<NetworkBoot::Progress(sim::Node&, SlaveDescription&,
                                        const std::filesystem::path&)>
        arrange;
};

// The node is another device from now on: `field` of its identity is `value`.
NetworkBoot::Progress Identity(sim::Node& node,
                               std::optional<std::uint32_t> sim::DeviceIdentity::*field,
                               std::uint32_t value) {
    // Just the one field is set, the others stay without a value. The empty hook returned below
    // lets a case arrange itself in a single line.
    sim::DeviceIdentity identity;
    identity.*field = value;
    node.SetDeviceIdentity(identity);
    return {};
}

// The cases run one after another against the same simulator. Whatever a case changes on the node
// must be undone at the end of the loop in the test below; changes to the description need no
// undoing, as they are made to a copy.
const LetterCase kLetterCases[] = {
    {"absent", 'B',
     [](sim::Node&, SlaveDescription& slave, const std::filesystem::path&) {
         // Moves the slave to an id nobody has. Node 3 itself stays on the bus untouched.
         slave.nodeId = 9;
         return NetworkBoot::Progress{};
     }},
    {"device_type", 'C',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return Identity(node, &sim::DeviceIdentity::device_type, 0x00020192);
     }},
    {"vendor", 'D',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return Identity(node, &sim::DeviceIdentity::vendor_id, 0x0BAD);
     }},
    {"product", 'M',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return Identity(node, &sim::DeviceIdentity::product_code, 0x0402);
     }},
    {"revision", 'N',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return Identity(node, &sim::DeviceIdentity::revision, 0x00020000);
     }},
    {"serial", 'O',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return Identity(node, &sim::DeviceIdentity::serial, 0x12345);
     }},
    {"refused_write", 'J',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         // The DCF sets 0x22 there, so the download runs into the refusal.
         node.RefuseWrites(0x6200, 2);
         return NetworkBoot::Progress{};
     }},
    // The DCF calls an entry writable that is read-only on the node.
    {"read_only_entry", 'J',
     [](sim::Node&, SlaveDescription& slave, const std::filesystem::path& folder) {
         // The expected vendor id is the one SetUp wrote by hand, not the DCF's 0x12345678. The
         // identity check therefore passes and the failure comes from the download.
         slave.dcf = folder / "refused.dcf";
         return NetworkBoot::Progress{};
     }},
    // Left running by another master, and the file keeps it from being reset.
    {"already_operational", 'L',
     [](sim::Node& node, SlaveDescription& slave, const std::filesystem::path&) {
         // Both lines are needed: with the reset left on, the node would leave the operational
         // state before the master looks at it.
         slave.resetCommunication = false;
         node.SetState(sim::NmtState::kOperational);
         return NetworkBoot::Progress{};
     }},
    // Neither boot-up nor heartbeat, while it answers SDO.
    {"no_boot_up", 'E',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         node.SetHeartbeatSuppressed(true);
         return NetworkBoot::Progress{};
     }},
    // Its boot-up comes, then no heartbeat once its producer time is written.
    {"no_heartbeat", 'E',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         return NetworkBoot::Progress([node](const BootProgress& p) mutable {
             // Waits until the boot is past the boot-up and has begun to wait for a heartbeat;
             // suppressing it earlier would repeat the case above. The match rests on the progress
             // text starting with "waiting", so a change to that wording must be made here too.
             // The lambda is mutable because it calls a changing method on its own copy of the
             // handle.
             if (p.nodeId == 3 && p.step == BootStep::kErrorControl &&
                 p.detail.starts_with("waiting")) {
                 node.SetHeartbeatSuppressed(true);
             }
         });
     }},
    {"heartbeat_stops_after_start", 'K',
     [](sim::Node& node, SlaveDescription&, const std::filesystem::path&) {
         // Silent right after the start, so the heartbeat check before the start still passes.
         // That separates K from the E of the two cases above.
         node.SetHeartbeatStopsAfterStart(std::chrono::milliseconds(0));
         return NetworkBoot::Progress{};
     }},
};

TEST_P(NetworkBootTest, EachFailureHasItsLetterAndWordsAndTheOthersBoot) {
    // The identity SetUp expects of node 3, written out in full, as a case may have replaced any
    // one of its fields.
    sim::DeviceIdentity original;
    original.device_type = 0x00030191;
    original.vendor_id = 0x00000A5C;
    original.product_code = 0x00000401;
    original.revision = 0x00010000;
    original.serial = 0x00100003;
    for (const LetterCase& letterCase : kLetterCases) {
        SCOPED_TRACE(letterCase.name);
        // A copy per case, so that a changed node id, DCF or reset flag does not reach the next
        // one.
        NetworkDescription description = network;
        SlaveDescription& failing = description.slaves[1];
        sim::Node node = simulator->GetNode(3);
        const NetworkBoot::Progress hook = letterCase.arrange(node, failing, folder);
        NetworkBoot boot(can, description);
        const BootReport report = boot.Run({}, hook);
        // Taken by position and not with Of(report, 3), because the absent case has moved this
        // slave to node 9.
        const SlaveBootReport& slave = report.slaves[1];
        EXPECT_EQ(slave.result, SlaveBootResult::kFailed);
        EXPECT_EQ(slave.letter, letterCase.letter) << slave.detail;
        const BootErrorLetter* words = FindBootErrorLetter(slave.letter);
        // ASSERT and not EXPECT, since the next lines dereference the pointer. It ends the whole
        // test, so the cases after it do not run.
        ASSERT_NE(words, nullptr);
        EXPECT_NE(std::string(words->meaning), "");
        EXPECT_NE(std::string(words->cause), "");
        EXPECT_FALSE(slave.detail.empty());
        EXPECT_FALSE(report.Succeeded());
        ExpectBooted(report, 2);
        ExpectBooted(report, 4);
        // Back to a working node 3 for the next case.
        node.SetDeviceIdentity(original);
        node.AcceptWrites(0x6200, 2);
        node.SetHeartbeatSuppressed(false);
        node.SetHeartbeatStopsAfterStart(std::nullopt);
        // The already_operational case leaves the node running, and the next case must not start
        // from there.
        node.SetState(sim::NmtState::kPreOperational);
    }
}

// Node 3 has no 0x1F56 (G); node 12 holds kSoftwareVersion there, which the file expects
// or not.
TEST_P(NetworkBootTest, SoftwareVersionIsCheckedAgainstTheNodesApplicationSoftware) {
    simulator->AddEdsNode(12, folder / "software.eds");
    // Taken as a copy, since the push_back below may move the slaves that Slave() refers to.
    SlaveDescription twelve = Slave(2);
    twelve.name = "io12";
    twelve.nodeId = 12;
    twelve.identity.serial = 0x00100000u + 12;
    network.slaves.push_back(twelve);
    // `words` is a part of the failure text and is looked at when `letter` is not 0.
    struct Case {
        const char* name;
        std::uint8_t node;
        std::uint32_t expected;
        std::filesystem::path program;
        char letter;  // 0: booted
        const char* words;
    };
    const Case cases[] = {
        {"same_version", 12, kSoftwareVersion, {}, 0, ""},
        {"no_such_object", 3, kSoftwareVersion, {}, 'G', "0x1F56:01 could not be read"},
        {"other_version", 12, 0x00020000, {}, 'H', "is 0x00010002, expected 0x00020000"},
        {"other_version_with_a_program", 12, 0x00020000, "app.bin", 'H', "app.bin not written"},
    };
    for (const Case& check : cases) {
        SCOPED_TRACE(check.name);
        NetworkDescription description = network;
        // Just the slave under test gets an expected version. The others have none, so no check of
        // 0x1F56 is expected of nodes 2 and 4, which do not have that object.
        for (SlaveDescription& slave : description.slaves) {
            if (slave.nodeId == check.node) {
                slave.softwareVersion = check.expected;
                slave.softwareFile = check.program;
            }
        }
        NetworkBoot boot(can, description);
        const BootReport report = boot.Run();
        const SlaveBootReport& slave = Of(report, check.node);
        if (check.letter == 0) {
            ExpectBooted(report, check.node);
        } else {
            EXPECT_EQ(slave.result, SlaveBootResult::kFailed);
            EXPECT_EQ(slave.letter, check.letter) << slave.detail;
            EXPECT_NE(slave.detail.find(check.words), std::string::npos) << slave.detail;
        }
        // These two are in order in every case and must boot whatever happens to the slave under
        // test.
        for (const std::uint8_t other : {2, 4}) {
            ExpectBooted(report, other);
        }
    }
}

// A node the network does not list (node 9) is reported after the slaves with A, fails
// nothing, is left alone, and its boot-up while watching is reported again.
TEST_P(NetworkBootTest, UnlistedNodeIsReportedWithAAndLeftAlone) {
    sim::Node stranger = simulator->AddEdsNode(9, folder / "device.eds");
    network.master.resetAllNodes = true;  // its boot-up comes while the master listens
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    EXPECT_TRUE(report.Succeeded());
    // The three listed slaves and one entry for the stranger, which comes last and is therefore
    // read with back().
    ASSERT_EQ(report.slaves.size(), 4u);
    for (std::uint8_t node : kNodes) {
        ExpectBooted(report, node);
    }
    const SlaveBootReport& unlisted = report.slaves.back();
    EXPECT_EQ(unlisted.nodeId, 9);
    EXPECT_EQ(unlisted.result, SlaveBootResult::kUnlisted);
    EXPECT_EQ(unlisted.letter, 'A');
    EXPECT_NE(unlisted.detail.find("does not list node 9"), std::string::npos) << unlisted.detail;
    EXPECT_EQ(stranger.State(), sim::NmtState::kPreOperational) << "the master started it";

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SlaveBootReport> reboots;
    // The first callback is left empty, as no heartbeat loss is looked at here. The second may run
    // on another thread, hence the mutex and the condition variable.
    boot.Watch({}, [&](const SlaveBootReport& again) {
        std::lock_guard lock(mutex);
        reboots.push_back(again);
        changed.notify_all();
    });
    stranger.SetOffline(true);
    stranger.SetOffline(false);  // boots again: its boot-up
    {
        std::unique_lock lock(mutex);
        // The predicate covers a report that came before the wait began. 10 s is an upper limit,
        // not a delay: the wait ends with the first report. The block gives the mutex back before
        // Stop(), so a callback running at that moment can still finish.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !reboots.empty(); }));
        EXPECT_EQ(reboots.front().nodeId, 9);
        EXPECT_EQ(reboots.front().result, SlaveBootResult::kUnlisted);
        EXPECT_EQ(reboots.front().letter, 'A');
    }
    boot.Stop();
}

// The file's boot_time ends a wait that its own time-out would let run on: node 3 sends
// no boot-up and the boot-up time-out is far longer than the boot time.
TEST_P(NetworkBootTest, BootTimeEndsTheBootOfASlaveNotDoneByThen) {
    // The two limits are far apart on purpose, 60000 ms against 4000 ms, so that it is clear which
    // of them ended the wait.
    network.master.bootUpTimeout = 60000;
    network.master.bootTime = 4000;
    simulator->GetNode(3).SetHeartbeatSuppressed(true);
    NetworkBoot boot(can, network);
    const BootReport report = boot.Run();
    const SlaveBootReport& slow = Of(report, 3);
    EXPECT_EQ(slow.result, SlaveBootResult::kFailed);
    // Running out of boot time has no letter of its own; the detail names the last step reached.
    // That step is the reset, since the boot-up that would follow it does not come.
    EXPECT_EQ(slow.letter, 0);
    EXPECT_NE(slow.detail.find("the boot time of 4000 ms ran out (last step: reset)"),
              std::string::npos)
        << slow.detail;
    // A generous bound: it tells 4 s from 60 s without failing on a slow machine.
    EXPECT_LT(report.duration, std::chrono::milliseconds(network.master.bootUpTimeout))
        << "the wait for its boot-up outlasted the boot time";
    EXPECT_FALSE(report.Succeeded());
    ExpectBooted(report, 2);
    ExpectBooted(report, 4);
}

TEST_P(NetworkBootTest, WatchReportsALostHeartbeatAndBootsTheNodeAgainWhenItComesBack) {
    NetworkBoot boot(can, network);
    ASSERT_TRUE(boot.Run().Succeeded());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HeartbeatLoss> losses;
    std::vector<SlaveBootReport> reboots;
    boot.Watch(
        [&](const HeartbeatLoss& loss) {
            std::lock_guard lock(mutex);
            losses.push_back(loss);
            changed.notify_all();
        },
        [&](const SlaveBootReport& report) {
            std::lock_guard lock(mutex);
            reboots.push_back(report);
            changed.notify_all();
        });
    sim::Node node = simulator->GetNode(3);
    // Clears the output the first boot set to 0x11. Finding 0x11 again at the end proves that the
    // second boot configured the node and did not merely start it.
    node.WriteUnsigned(0x6200, 1, 0);
    node.SetOffline(true);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !losses.empty(); }));
        EXPECT_EQ(losses.front().nodeId, 3);
        EXPECT_EQ(losses.front().name, "io3");
        // 0x05 is the heartbeat's code for operational, the state the node was in when it fell
        // silent.
        EXPECT_EQ(losses.front().lastState, 0x05);
        // Three times the producer time of 200 ms: a loss reported after less than 600 ms of
        // silence would be too early.
        EXPECT_GE(losses.front().silence, std::chrono::milliseconds(3 * kHeartbeat));
    }
    node.SetOffline(false);  // boots again: boot-up, pre-operational
    {
        std::unique_lock lock(mutex);
        // Longer than the wait for the loss, because the callback comes after a whole boot with
        // its download.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !reboots.empty(); }));
        EXPECT_EQ(reboots.front().nodeId, 3);
        EXPECT_EQ(reboots.front().result, SlaveBootResult::kBooted) << reboots.front().detail;
    }
    // The watch is ended before the final checks, so they look at a node and at lists that are no
    // longer being worked on.
    boot.Stop();
    EXPECT_EQ(node.State(), sim::NmtState::kOperational);
    EXPECT_EQ(node.ReadUnsigned(0x6200, 1), 0x11u) << "the reboot did not configure it";
    std::lock_guard lock(mutex);
    EXPECT_EQ(losses.size(), 1u) << "only node 3 was lost";
}

// Runs each test once per bit rate. The names become the part after the "/" in the test name,
// where GoogleTest takes letters, digits and underscores, hence kbit125. SetUp uses the same name
// for the test's folder.
INSTANTIATE_TEST_SUITE_P(BitRates, NetworkBootTest,
                         ::testing::Values(NetworkParam{"untimed", 0},
                                           NetworkParam{"kbit125", 125000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master
