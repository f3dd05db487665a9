// The network file reader (ReadNetworkFile, ReadNetworkText): the shipped example and a
// file as dcfgen users write them read to the model; what a file cannot mean is refused
// with its line and key; the identity to check comes from the DCF unless the file gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tavikcan/master/master_error.h"
#include "tavikcan/master/network_file.h"
#include "tool/test_folder.h"

namespace master = Tavik::Metrology::Can::TavikCan::Master;
using tavikcan::tool::test::MakeTestFolder;
using tavikcan::tool::test::RemoveTestFolder;

namespace {

// Absolute, drive included on Windows: the texts name it as a YAML value, where a path
// without a drive would be taken from the drive of the folder it is resolved against.
const std::filesystem::path kEds = std::filesystem::absolute(TAVIKCAN_SIM_EDS_DIR);
// The build passes this path in, so the test reads the very file that is shipped. A change to the
// example has to be followed in the expectations below.
const std::filesystem::path kExample = TAVIKCAN_EXAMPLE_NETWORK;
// The name the reader puts in front of its messages. No such file exists; the text is handed over
// directly.
constexpr const char* kOrigin = "net.yml";

// `base` is the folder that relative paths in the text start from. With the default a text can
// name io_device_401.eds without a folder.
master::NetworkDescription Read(const std::string& text, const std::filesystem::path& base = kEds) {
    return master::ReadNetworkText(text, base, kOrigin);
}

// The refusal of `text`, or "" when it reads.
std::string Refusal(const std::string& text, const std::filesystem::path& base = kEds) {
    // Catches MasterError and nothing else, so an exception of another type escapes and fails the
    // test. The kind is checked here, which means that each refusal in the tests below is also
    // proven to be kBadFile.
    try {
        Read(text, base);
    } catch (const master::MasterError& error) {
        EXPECT_EQ(error.Kind(), master::Failure::kBadFile) << error.what();
        return error.what();
    }
    return "";
}

// Throws for an unknown name because a function returning a reference cannot use ASSERT;
// GoogleTest reports the exception as a failure. The reference points into `network`, which has to
// outlive it.
const master::SlaveDescription& Slave(const master::NetworkDescription& network,
                                      const std::string& name) {
    const auto found = std::find_if(network.slaves.begin(), network.slaves.end(),
                                    [&](const auto& slave) { return slave.name == name; });
    if (found == network.slaves.end()) {
        throw std::runtime_error("no slave " + name);
    }
    return *found;
}

// Looks for a part of a line, so a test need not repeat a whole warning or know its position in
// the list.
bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

class NetworkFileFolder : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = MakeTestFolder("network_file_"); }
    void TearDown() override { RemoveTestFolder(folder_); }
    void Write(const std::string& name, const std::string& text) {
        // A name may contain folders, such as "dcf/node.dcf"; they are made on the way.
        std::filesystem::create_directories((folder_ / name).parent_path());
        // Binary keeps line ends and zero bytes as given, which the line numbers in the messages
        // and the concise DCF rely on. The file is closed when the statement ends.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::filesystem::path folder_;
};

// A DCF with the identity objects only, their values given as the test likes.
std::string IdentityDcf(const std::string& deviceType, const std::string& vendor,
                        const std::string& serialLines) {
    return "[DeviceInfo]\nVendorName=Test\n"
           "[1000]\nParameterName=Device type\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n"
           "DefaultValue=" +
           deviceType +
           "\n"
           "[1018]\nParameterName=Identity\nObjectType=0x9\nSubNumber=5\n"
           "[1018sub0]\nParameterName=Highest\nObjectType=0x7\nDataType=0x0005\nAccessType=ro\n"
           "DefaultValue=4\n"
           "[1018sub1]\nParameterName=Vendor-ID\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n"
           "DefaultValue=" +
           vendor +
           "\n"
           "[1018sub2]\nParameterName=Product code\nObjectType=0x7\nDataType=0x0007\n"
           "AccessType=ro\nDefaultValue=0x1234\n"
           "[1018sub4]\nParameterName=Serial number\nObjectType=0x7\nDataType=0x0007\n"
           "AccessType=ro\n" +
           serialLines;
}

}  // namespace

TEST(NetworkFile, ShippedExampleReadsToTheModel) {
    const master::NetworkDescription network = master::ReadNetworkFile(kExample);
    EXPECT_EQ(network.file, kExample);
    EXPECT_EQ(network.master.nodeId, 1);
    // The model holds bit/s, while the file gives the rate in kbit/s.
    EXPECT_EQ(network.master.bitRate, 125000u);
    EXPECT_FALSE(network.master.startAllNodes);
    EXPECT_EQ(network.master.sdoTimeout, 1000u);
    EXPECT_EQ(network.master.bootUpTimeout, 5000u);
    ASSERT_EQ(network.slaves.size(), 3u);
    EXPECT_EQ(network.slaves[0].name, "io");  // in the file's order
    EXPECT_EQ(network.slaves[1].name, "encoder");
    EXPECT_EQ(network.slaves[2].name, "thermometer");

    const master::SlaveDescription& io = Slave(network, "io");
    EXPECT_EQ(io.nodeId, 5);
    // Compares the files themselves and not the spelling of their paths, as the reader may have
    // joined the path from several parts.
    EXPECT_TRUE(std::filesystem::equivalent(io.dcf, kEds / "io_device_401.eds"));
    EXPECT_TRUE(io.mandatory);
    EXPECT_EQ(io.heartbeatProducer, 500);
    EXPECT_TRUE(io.heartbeatConsumer);  // merged from the `.slave` anchor
    EXPECT_DOUBLE_EQ(io.heartbeatMultiplier, 3.0);
    EXPECT_EQ(io.identity.deviceType, 0x00030191u);
    EXPECT_EQ(io.identity.vendorId, 0xA5Cu);
    EXPECT_EQ(io.identity.productCode, 0x401u);
    EXPECT_EQ(io.identity.revision, 0x00010000u);
    EXPECT_EQ(io.identity.serial, 0x00100005u);  // $NODEID+0x00100000 for node 5
    ASSERT_EQ(io.pdos.size(), 1u);
    EXPECT_TRUE(io.pdos[0].transmit);
    EXPECT_EQ(io.pdos[0].number, 1);
    EXPECT_EQ(io.pdos[0].transmission, 0xFF);
    EXPECT_EQ(io.pdos[0].eventTimer, 100);
    ASSERT_EQ(io.sdo.size(), 1u);
    EXPECT_EQ(io.sdo[0].index, 0x2100);
    // Kept as text: how to encode it depends on the type of the entry it is written to.
    EXPECT_EQ(io.sdo[0].value, "250");
    EXPECT_EQ(io.location.key, "io");
    // The exact line is left open, so comments can be added to the example without breaking the
    // test.
    EXPECT_GT(io.location.line, 0u);

    const master::SlaveDescription& encoder = Slave(network, "encoder");
    EXPECT_EQ(encoder.nodeId, 6);
    EXPECT_FALSE(encoder.mandatory);
    // This device has a fixed serial number in its DCF, unlike the one above, whose serial depends
    // on the node id.
    EXPECT_EQ(encoder.identity.serial, 0x00C0FFEEu);
    ASSERT_EQ(encoder.pdos.size(), 1u);
    EXPECT_FALSE(encoder.pdos[0].transmit);
    EXPECT_FALSE(encoder.pdos[0].cobId);  // auto

    const master::SlaveDescription& thermometer = Slave(network, "thermometer");
    EXPECT_EQ(thermometer.nodeId, 7);
    EXPECT_EQ(thermometer.identity.productCode, 4711u);
    EXPECT_FALSE(thermometer.identity.revision);  // its DCF has no 0x1018:03
    EXPECT_FALSE(thermometer.identity.serial);
    // The shipped example reads clean: no warning of its own or of its DCFs.
    EXPECT_TRUE(network.warnings.empty()) << ::testing::PrintToString(network.warnings);
}

// A description of a bus as dcfgen users write it: options.dcf_path, anchors under keys
// starting with '.', merge keys, cob_id auto, mapping lists, and keys the boot reads but
// does not act on.
TEST(NetworkFile, DcfgenStyleFileReads) {
    const std::string text =
        "options:\n"
        "  dcf_path: " +
        kEds.generic_string() +
        "\n"
        "  heartbeat_multiplier: 2.5\n"
        "master:\n"
        "  node_id: 0x7F\n"
        "  baudrate: 500\n"
        "  heartbeat_producer: 100\n"
        "  sync_period: 10000\n"
        "  sync_window: 5000\n"
        "  sync_overflow: 0\n"
        "  emcy_inhibit_time: 10\n"
        "  nmt_inhibit_time: 0\n"
        "  vendor_id: 0x360\n"
        "  start_all_nodes: true\n"
        "  reset_all_nodes: yes\n"
        "  boot_time: 20000\n"
        "  error_behavior: {1: 0x00}\n"
        "  sdo_retries: 0\n"
        ".defaults: &defaults\n"
        "  dcf: io_device_401.eds\n"
        "  heartbeat_producer: 200\n"
        "  mandatory: true\n"
        ".more: &more\n"
        "  heartbeat_producer: 300\n"
        "  boot: false\n"
        "left:\n"
        "  <<: [*defaults, *more]\n"
        "  node_id: 2\n"
        "  software_file: left.bin\n"
        "  software_version: 0x00010002\n"
        "  restore_configuration: 0x01\n"
        "  error_behavior:\n"
        "    1: 0x01\n"
        "  tpdo:\n"
        "    1:\n"
        "      enabled: true\n"
        "      cob_id: auto\n"
        "      transmission: 1\n"
        "      inhibit_time: 0\n"
        "      sync_start: 0\n"
        "      mapping:\n"
        "        - {index: 0x6000, sub_index: 1}\n"
        "        - {index: 0x6401, sub_index: 0x02}\n"
        "  rpdo:\n"
        "    1:\n"
        "      cob_id: 0x301\n"
        "      event_deadline: 500\n"
        "right:\n"
        "  <<: *defaults\n"
        "  node_id: 3\n"
        "  heartbeat_multiplier: 4\n"
        "  mandatory: false\n"
        "  reset_communication: false\n"
        "spare:\n"
        "  <<: *defaults\n";
    // The base folder does not exist, so the DCFs can be found through options.dcf_path alone,
    // which is absolute.
    const master::NetworkDescription network = Read(text, "/nowhere");
    EXPECT_EQ(network.master.nodeId, 0x7F);
    // baudrate is given in kbit/s: 500 becomes 500000.
    EXPECT_EQ(network.master.bitRate, 500000u);
    EXPECT_EQ(network.master.heartbeatProducer, 100);
    EXPECT_DOUBLE_EQ(network.master.heartbeatMultiplier, 2.5);
    EXPECT_EQ(network.master.syncPeriodMicros, 10000u);
    EXPECT_TRUE(network.master.startAllNodes);
    EXPECT_TRUE(network.master.resetAllNodes);
    EXPECT_EQ(network.master.bootTime, 20000u);
    EXPECT_EQ(network.master.sdoRetries, 0u);
    EXPECT_EQ(network.master.sdoTimeout, 1000u);  // the default
    // `left` and `right`. The keys starting with a dot serve as anchors and are no slaves, and
    // `spare` is dropped for want of a node id.
    ASSERT_EQ(network.slaves.size(), 2u);

    const master::SlaveDescription& left = Slave(network, "left");
    EXPECT_EQ(left.nodeId, 2);
    EXPECT_TRUE(std::filesystem::equivalent(left.dcf, kEds / "io_device_401.eds"));
    EXPECT_EQ(left.heartbeatProducer, 200);  // the first anchor of the list wins
    EXPECT_FALSE(left.boot);                 // what the first leaves out, the second gives
    EXPECT_TRUE(left.mandatory);
    EXPECT_DOUBLE_EQ(left.heartbeatMultiplier, 2.5);  // options' default
    EXPECT_EQ(left.restoreConfiguration, 1);
    EXPECT_EQ(left.softwareVersion, 0x00010002u);
    EXPECT_EQ(left.softwareFile, "left.bin");
    ASSERT_EQ(left.errorBehavior.size(), 1u);
    // The pair is the key and the value of the mapping `1: 0x01`, in that order.
    EXPECT_EQ(left.errorBehavior[0], std::make_pair(std::uint8_t{1}, std::uint8_t{1}));
    // The TPDO stands before the RPDO, as in the file, and the indexes below depend on it.
    ASSERT_EQ(left.pdos.size(), 2u);
    const master::PdoDescription& tpdo = left.pdos[0];
    EXPECT_TRUE(tpdo.transmit);
    EXPECT_EQ(tpdo.enabled, true);
    // `auto` leaves the COB-ID without a value, the same as giving none.
    EXPECT_FALSE(tpdo.cobId);
    EXPECT_EQ(tpdo.transmission, 1);
    EXPECT_EQ(tpdo.syncStart, 0);
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(tpdo.mapping);
    ASSERT_EQ(tpdo.mapping->size(), 2u);
    EXPECT_EQ((*tpdo.mapping)[1].index, 0x6401);
    EXPECT_EQ((*tpdo.mapping)[1].subindex, 2);
    const master::PdoDescription& rpdo = left.pdos[1];
    EXPECT_FALSE(rpdo.transmit);
    EXPECT_EQ(rpdo.cobId, 0x301u);
    EXPECT_EQ(rpdo.eventDeadline, 500);
    // No mapping was given for this PDO, and the model keeps that apart from a given one by
    // leaving the optional empty.
    EXPECT_FALSE(rpdo.mapping);

    const master::SlaveDescription& right = Slave(network, "right");
    EXPECT_EQ(right.heartbeatProducer, 200);
    EXPECT_FALSE(right.mandatory);  // the slave's own key wins over the anchor's
    EXPECT_FALSE(right.resetCommunication);
    EXPECT_DOUBLE_EQ(right.heartbeatMultiplier, 4.0);
    // 0x00100000 plus node id 3. The DCF comes through the shared anchor, yet $NODEID is worked
    // out for each slave on its own.
    EXPECT_EQ(right.identity.serial, 0x00100003u);
    EXPECT_FALSE(right.softwareVersion);

    // `spare` has no node id: left out, and said so with its line.
    EXPECT_TRUE(AnyContains(network.warnings, "net.yml:54: slave `spare` has no node_id"))
        << ::testing::PrintToString(network.warnings);
}

TEST(NetworkFile, EmptyMasterAndDefaults) {
    const master::NetworkDescription network =
        Read("master:\nnode:\n  dcf: io_device_401.eds\n  node_id: 9\n");
    // 255 is the node id of a master that is given none; the key `master` itself is present here
    // but has no value.
    EXPECT_EQ(network.master.nodeId, 255);
    EXPECT_EQ(network.master.sdoTimeout, 1000u);
    EXPECT_EQ(network.master.sdoRetries, 2u);
    EXPECT_EQ(network.master.bootUpTimeout, 5000u);
    // Unlike the other times, this one has a default of 0.
    EXPECT_EQ(network.master.lssStepTimeout, 0u);
    ASSERT_EQ(network.slaves.size(), 1u);
    const master::SlaveDescription& node = network.slaves[0];
    EXPECT_FALSE(node.mandatory);
    EXPECT_TRUE(node.boot);
    EXPECT_TRUE(node.resetCommunication);
    EXPECT_TRUE(node.heartbeatConsumer);
    // Left without a value and not set to 0, so the model can tell "not given" from a time of 0.
    EXPECT_FALSE(node.heartbeatProducer);
    EXPECT_FALSE(node.restoreConfiguration);
    EXPECT_FALSE(node.lss);
    EXPECT_DOUBLE_EQ(node.heartbeatMultiplier, 3.0);

    // A slave's name is its whole key, dots and all.
    EXPECT_EQ(Read("axis.1: {dcf: io_device_401.eds, node_id: 9}\n").slaves.at(0).name, "axis.1");

    // One document with its markers, and a directive before them.
    EXPECT_EQ(Read("%YAML 1.2\n--- # the network\nnode: {dcf: io_device_401.eds, node_id: 9}\n...\n"
                   "# the end\n")
                  .slaves.size(),
              1u);
}

struct RefusedCase {
    const char* what;
    std::string text;
    // 0 when the refusal names no line, as with an empty file, where there is no line to point at.
    std::size_t line;
    std::string key;     // "" when the refusal names no key
    std::string reason;  // a part of it
};

TEST(NetworkFile, RefusesWhatItCannotMeanWithLineAndKey) {
    const std::string io = "io:\n  dcf: io_device_401.eds\n  node_id: 5\n";
    // Each text has a single mistake, or the first one met is the one expected. Keys are written
    // as the path to them, with list items in brackets, as in io.tpdo.1.mapping[0].sub. The
    // master's 30000 ms would fit 16 bits by itself; times the default multiplier of 3 it is
    // 90000, which is more than the 65535 that 0x1016 can hold.
    const std::vector<RefusedCase> cases = {
        {"unknown slave key, near", io + "  nod_id: 6\n", 4, "io.nod_id",
         "did you mean `node_id`?"},
        {"unknown slave key, far", io + "  colour: red\n", 4, "io.colour",
         "known here: dcf, dcf_path"},
        {"a dotted key is no key below", io + "  x.node_id: 6\n", 4, "io.x.node_id", "unknown key"},
        {"unknown master key", "master:\n  heartbeat_producr: 5\n", 2, "master.heartbeat_producr",
         "did you mean `heartbeat_producer`?"},
        {"unknown options key", "options:\n  dcfpath: x\n", 2, "options.dcfpath",
         "did you mean `dcf_path`?"},
        {"unknown PDO key", io + "  tpdo:\n    1:\n      cobid: auto\n", 6, "io.tpdo.1.cobid",
         "did you mean `cob_id`?"},
        {"unknown mapping key",
         io + "  tpdo:\n    1:\n      mapping:\n        - {index: 0x6000, sub: 1}\n", 7,
         "io.tpdo.1.mapping[0].sub", "unknown key"},
        {"unknown sdo key", io + "  sdo:\n    - {index: 0x2100, sub_index: 0, valeu: 1}\n", 5,
         "io.sdo[0].valeu", "did you mean `value`?"},
        {"missing DCF", "io:\n  dcf: missing.eds\n  node_id: 5\n", 2, "io.dcf", "no such file"},
        {"DCF that is a folder", "io:\n  dcf: .\n  node_id: 5\n", 2, "io.dcf", "directory"},
        {"node id twice", io + "other:\n  dcf: io_device_401.eds\n  node_id: 5\n", 6,
         "other.node_id", "node id 5 is given to `io` too (line 1)"},
        {"node id of the master", "master:\n  node_id: 5\n" + io, 5, "io.node_id",
         "is the master's"},
        {"node id 0", "io:\n  node_id: 0\n", 2, "io.node_id", "out of range (at least 1)"},
        {"node id 128", "io:\n  node_id: 128\n", 2, "io.node_id", "1 to 127, or 255"},
        {"node id as text", "io:\n  node_id: five\n", 2, "io.node_id", "'five' is no whole number"},
        {"node id quoted", "io:\n  node_id: \"5\"\n", 2, "io.node_id", "quoted text"},
        {"node id leading 0", "io:\n  node_id: 010\n", 2, "io.node_id", "leading 0"},
        {"node id a list", "io:\n  node_id: [5]\n", 2, "io.node_id", "is a list, not a number"},
        {"node id empty", "io:\n  node_id:\n  dcf: x\n", 2, "io.node_id", "has no value"},
        {"u16 over 65535", io + "  heartbeat_producer: 65536\n", 4, "io.heartbeat_producer",
         "at most 65535 ms"},
        {"negative time", io + "  heartbeat_producer: -5\n", 4, "io.heartbeat_producer",
         "negative: a time cannot be"},
        {"master watch time too long", "master:\n  heartbeat_producer: 30000\n", 2,
         "master.heartbeat_producer", "more than their 0x1016 holds"},
        {"bool that is none", io + "  mandatory: maybe\n", 4, "io.mandatory",
         "neither true nor false"},
        {"slave that is no mapping", "io: 5\n", 1, "io", "is a text, not a mapping"},
        {"PDOs as a list", io + "  tpdo: [1, 2]\n", 4, "io.tpdo", "is a list, not a mapping"},
        {"PDO number 0", io + "  tpdo:\n    0: {transmission: 1}\n", 5, "io.tpdo.0", "at least 1"},
        {"PDO the DCF lacks", io + "  rpdo:\n    2: {transmission: 1}\n", 5, "io.rpdo.2",
         "the DCF has no RPDO 2 (no object 0x1401)"},
        {"mapped entry the DCF lacks",
         io + "  tpdo:\n    1:\n      mapping:\n        - {index: 0x6002, sub_index: 1}\n", 7,
         "io.tpdo.1.mapping[0]", "no entry 0x6002:01"},
        {"COB-ID over 11 bits", io + "  tpdo:\n    1: {cob_id: 0x800}\n", 5, "io.tpdo.1.cob_id",
         "no 11-bit CAN identifier"},
        {"sdo entry the DCF lacks", io + "  sdo:\n    - {index: 0x2345, sub_index: 0, value: 1}\n",
         5, "io.sdo[0].value", "no entry 0x2345:00"},
        {"sdo value of the wrong type",
         io + "  sdo:\n    - {index: 0x2100, sub_index: 0, value: 70000}\n", 5, "io.sdo[0].value",
         "'70000' is no value of 0x2100:00"},
        {"sdo entry without value", io + "  sdo:\n    - {index: 0x2100, sub_index: 0}\n", 5,
         "io.sdo[0]", "lacks `value`"},
        {"bad bit rate", "master:\n  baudrate: 100\n", 2, "master.baudrate", "no CANopen bit rate"},
        {"multiplier below 1", "options:\n  heartbeat_multiplier: 0.5\n", 2,
         "options.heartbeat_multiplier", "1 to 100"},
        {"key given twice", io + "  node_id: 6\n", 4, "io.node_id",
         "given twice (first on line 3)"},
        {"merge of a text", "io:\n  <<: 5\n  node_id: 5\n", 2, "io.<<", "merges a text"},
        {"date not in the calendar", io + "  configuration_date: 2023-02-29\n", 4,
         "io.configuration_date", "no date of the calendar"},
        {"date before 1984", io + "  configuration_date: 1983-12-31\n", 4, "io.configuration_date",
         "before 1984-01-01"},
        {"time past midnight", io + "  configuration_time: 24:00:00\n", 4, "io.configuration_time",
         "no time of day"},
        {"LSS without a serial", "io:\n  dcf: test_device.eds\n  node_id: 5\n  lss: true\n", 4,
         "io.lss", "has no revision_number"},
        {"syntax error", "io:\n  node_id: [5\n  dcf: x\n", 3, "", "YAML syntax error"},
        {"a slave without a name", "\"\": {node_id: 5}\n", 1, "", "a key without a name"},
        {"two documents", "io: {node_id: 5}\n---\nx: {}\n", 2, "", "a second YAML document"},
        {"two documents, the first with markers", "---\nio: {node_id: 5}\n...\n# end\nx: {}\n", 5,
         "", "a second YAML document starts here (after ...)"},
        {"a stray comma (yaml-cpp's reader of all documents never returns on it)", ",\n", 0, "",
         "the file holds no keys"},
        {"no mapping at all", "- a\n- b\n", 0, "", "the file is no mapping"},
        {"empty file", "# nothing\n", 0, "", "the file holds no keys"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = Refusal(c.text);
        // Built as the reader writes it: "net.yml:4: " with a line and "net.yml: " without,
        // followed by "key `io.nod_id`: " if a key is named.
        std::string prefix =
            std::string(kOrigin) + (c.line ? ":" + std::to_string(c.line) : "") + ": ";
        if (!c.key.empty()) {
            prefix += "key `" + c.key + "`: ";
        }
        // rfind from position 0 finds the prefix at the start of the text or not at all, so a
        // message with something in front of it fails.
        EXPECT_EQ(refusal.rfind(prefix, 0), 0u) << refusal;
        // Just a part of the reason is compared, so the rest of the wording may change.
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    }
}

// Anchors merged into anchors are bounded, in depth and in the keys they bring, so that
// a small file cannot make the reader work for ever.
TEST(NetworkFile, MergesAreBounded) {
    // The innermost anchor holds the node id. In the accepted case below it has to come up through
    // all the levels.
    std::string deep = ".a0: &a0 {node_id: 5}\n";
    // Builds .a1 to .a9, each merging the one before, which makes ten anchors in a chain with .a0.
    for (int level = 1; level <= 9; ++level) {
        deep += ".a" + std::to_string(level) + ": &a" + std::to_string(level) + " {<<: *a" +
                std::to_string(level - 1) + "}\n";
    }
    const std::string tooDeep = Refusal(deep + "s: {<<: *a9}\n");
    EXPECT_NE(tooDeep.find("key `s.<<`: merges nest more than 8 anchors deep"), std::string::npos)
        << tooDeep;
    // Cuts the text off before .a8, which leaves .a0 to .a7. Merging .a7 passes through exactly 8
    // anchors, the deepest nesting allowed, and must read without a refusal.
    EXPECT_EQ(Refusal(deep.substr(0, deep.find(".a8")) + "s: {<<: *a7, dcf: io_device_401.eds}\n"),
              "");

    // Ten keys that no slave knows. The refusal expected below is the one about the number of
    // merged keys, so the limit has to take effect before the names are checked.
    std::string wide = ".k: &k {";
    for (int key = 0; key < 10; ++key) {
        wide += (key ? ", " : "") + std::string("x") + std::to_string(key) + ": 1";
    }
    wide += "}\n";
    // Each level merges the one below ten times: 10, 100, 1000, 10000 keys.
    const std::pair<const char*, const char*> levels[] = {{"b", "k"}, {"c", "b"}, {"d", "c"}};
    // Three short lines are enough to reach 10000 merged keys. Just ten different names are among
    // them, so the limit has to count the keys merged and not the distinct ones that remain.
    for (const auto& [level, from] : levels) {
        wide += std::string(".") + level + ": &" + level + " {<<: [";
        for (int copy = 0; copy < 10; ++copy) {
            wide += (copy ? ", *" : "*") + std::string(from);
        }
        wide += "]}\n";
    }
    const std::string tooWide = Refusal(wide + "s: {<<: *d}\n");
    EXPECT_NE(tooWide.find("merges more than 10000 keys through its anchors"), std::string::npos)
        << tooWide;
}

TEST_F(NetworkFileFolder, IdentityFromTheDcfUnlessTheFileGivesIt) {
    // ParameterValue over DefaultValue, $NODEID resolved with the slave's node id.
    Write("dcf/node.dcf",
          IdentityDcf("0x00020192", "0xA5C", "DefaultValue=0x1\nParameterValue=$NODEID+0x5000\n"));
    // dcf_path is relative and is taken from the base folder, so the DCF is looked for in
    // dcf/node.dcf under it. The text ends inside `node`, which lets the next case append more of
    // its keys.
    const std::string base = "options:\n  dcf_path: dcf\nnode:\n  dcf: node.dcf\n  node_id: 9\n";

    const master::SlaveDescription fromDcf = Read(base, folder_).slaves.at(0);
    EXPECT_EQ(fromDcf.identity.deviceType, 0x00020192u);
    EXPECT_EQ(fromDcf.identity.vendorId, 0xA5Cu);
    EXPECT_EQ(fromDcf.identity.productCode, 0x1234u);
    EXPECT_FALSE(fromDcf.identity.revision);  // the DCF has no 0x1018:03
    // $NODEID+0x5000 with node id 9. The DefaultValue of 0x1 in the same entry is passed over.
    EXPECT_EQ(fromDcf.identity.serial, 0x5009u);

    const master::SlaveDescription overridden =
        Read(base +
                 "  device_type: 0x1\n  vendor_id: 0\n  product_code: 77\n"
                 "  revision_number: 0x00020000\n  serial_number: 0xFFFFFFFF\n",
             folder_)
            .slaves.at(0);
    EXPECT_EQ(overridden.identity.deviceType, 1u);
    EXPECT_FALSE(overridden.identity.vendorId);  // 0: not checked, whatever the DCF says
    EXPECT_EQ(overridden.identity.productCode, 77u);
    EXPECT_EQ(overridden.identity.revision, 0x00020000u);
    // The largest UNSIGNED32 must come through whole and must not be taken for a missing value.
    EXPECT_EQ(overridden.identity.serial, 0xFFFFFFFFu);

    // A DCF value of 0 is no check either; one that is no number is refused with the
    // DCF's line.
    Write("dcf/zero.dcf", IdentityDcf("0", "0xA5C", ""));
    const master::SlaveDescription zero =
        Read("node:\n  dcf: dcf/zero.dcf\n  node_id: 9\n", folder_).slaves.at(0);
    // The DCF gives device type 0, which ends up as no value, the same as the serial number that
    // has no value line at all.
    EXPECT_FALSE(zero.identity.deviceType);
    EXPECT_FALSE(zero.identity.serial);
    Write("dcf/bad.dcf", IdentityDcf("0x1", "lots", ""));
    const std::string refusal = Refusal("node:\n  dcf: dcf/bad.dcf\n  node_id: 9\n", folder_);
    EXPECT_EQ(refusal.rfind("net.yml:2: key `node.dcf`: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("line 24: the value 'lots' of 0x1018:01 is no UNSIGNED32"),
              std::string::npos)
        << refusal;

    // A DCF made for another node is read for this one, and said so; the DCF's own
    // warnings are passed on.
    Write("dcf/made.dcf", IdentityDcf("0x1", "0x2", "DefaultValue=$NODEID\n") +
                              "[DeviceComissioning]\nNodeID=4\n"
                              "[2000]\nParameterName=Broken\nObjectType=0x7\nAccessType=rw\n");
    const master::NetworkDescription made =
        Read("node:\n  dcf: dcf/made.dcf\n  node_id: 9\n", folder_);
    // $NODEID stands for the slave's 9 and not for the 4 the DCF was made for.
    EXPECT_EQ(made.slaves.at(0).identity.serial, 9u);
    EXPECT_TRUE(AnyContains(made.warnings, "net.yml:3: slave `node`: its DCF was made for node 4"))
        << ::testing::PrintToString(made.warnings);
    EXPECT_TRUE(AnyContains(made.warnings, "net.yml:2: slave `node`: DCF '"))
        << ::testing::PrintToString(made.warnings);
}

TEST_F(NetworkFileFolder, ConciseDcfAndLssSlave) {
    // The length is given because a string made from the literal alone would end at its first zero
    // byte and be empty. Four zero bytes are a valid concise DCF: its entry count, which is 0.
    Write("cdcf/node.bin", std::string("\0\0\0\0", 4));
    // The DCF is named by an absolute path and so is not affected by the slave's dcf_path, while
    // concise_dcf is relative and is looked for in cdcf/.
    const master::NetworkDescription network =
        Read("node:\n  dcf: " + (kEds / "io_device_401.eds").generic_string() +
                 "\n  dcf_path: cdcf\n  node_id: 9\n  concise_dcf: node.bin\n  lss: true\n",
             folder_);
    const master::SlaveDescription& node = network.slaves.at(0);
    EXPECT_TRUE(std::filesystem::equivalent(node.conciseDcf, folder_ / "cdcf" / "node.bin"));
    EXPECT_TRUE(node.lss);  // its DCF gives the whole identity LSS looks it up by
    // The slave's own dcf_path places its DCF too: io_device_401.eds is not in cdcf/.
    EXPECT_NE(Refusal("node:\n  dcf_path: cdcf\n  dcf: io_device_401.eds\n  node_id: 9\n", folder_)
                  .find("key `node.dcf`: cannot read EDS"),
              std::string::npos);
    // There is no dcf key here, so the refusal can come from nothing but the concise DCF, which is
    // missing in the base folder.
    const std::string missing = Refusal("node:\n  node_id: 9\n  concise_dcf: none.bin\n", folder_);
    EXPECT_NE(missing.find("net.yml:3: key `node.concise_dcf`: cannot read concise DCF"),
              std::string::npos)
        << missing;
}

TEST(NetworkFile, ConfigurationDateAndTimeForms) {
    struct Form {
        std::string date, time;
        // What the two forms come to: days since 1984-01-01 and milliseconds since midnight, as
        // 0x1020 holds them.
        std::uint32_t days, ms;
    };
    // 1984-03-01 is day 31 + 29 = 60. 2024-05-17 is 40 * 365 + 10 leap days = 14610, plus 121 days
    // for January to April and 16 in May, which makes 14747. A plain number, decimal or
    // hexadecimal, is taken as the days or milliseconds themselves, and a fraction of a second
    // counts, so 00:00:01.5 is 1500 ms.
    const std::vector<Form> forms = {
        {"1984-01-01", "00:00:00", 0, 0},
        {"1984-03-01", "12:30:00", 60, 45'000'000},          // 1984 is a leap year
        {"2024-05-17", "23:59:59.999", 14'747, 86'399'999},  // 10 leap days before 2024
        {"0x10", "00:00:01.5", 16, 1'500},
        {"5000", "3600000", 5'000, 3'600'000},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.date + " " + form.time);
        // The values stand in the YAML without quotes, as a user would write them, so a date has
        // to get through the YAML reader unharmed too.
        const master::NetworkDescription network = Read(
            "node:\n  dcf: io_device_401.eds\n  node_id: 9\n  configuration_date: " + form.date +
            "\n  configuration_time: " + form.time + "\n");
        EXPECT_EQ(network.slaves.at(0).configurationDate, form.days);
        EXPECT_EQ(network.slaves.at(0).configurationTime, form.ms);
    }
}

TEST_F(NetworkFileFolder, FileItselfMissingOrUnreadable) {
    // A path that does not exist and one that exists but is a folder; each has its own wording.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {folder_ / "none.yml", "cannot read the network file: no such file"},
        {folder_, "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        try {
            master::ReadNetworkFile(path);
            // Reached when nothing was thrown. Without it a path that reads by mistake would pass
            // unnoticed.
            ADD_FAILURE() << "read " << path;
        } catch (const master::MasterError& error) {
            EXPECT_EQ(error.Kind(), master::Failure::kBadFile);
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
    // Relative paths are the file's folder's, wherever the reader runs.
    Write("sub/net.yml", "node:\n  dcf: ../node.dcf\n  node_id: 3\n");
    Write("node.dcf", IdentityDcf("0x1", "0x2", ""));
    // "../node.dcf" starts from sub/, the folder of net.yml, and leads to the DCF written one
    // level above. Taken from the working directory of the test it would not be found.
    const master::NetworkDescription network = master::ReadNetworkFile(folder_ / "sub" / "net.yml");
    // Vendor id 2 is what that DCF holds, so this shows that the right file was read and not just
    // that some file was.
    EXPECT_EQ(network.slaves.at(0).identity.vendorId, 2u);
}
