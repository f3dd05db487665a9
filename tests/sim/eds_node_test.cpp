// Nodes described by EDS files: the dictionary the simulator builds from the EDS reader's
// model, and nodes serving it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "node/data_type.h"
#include "node/default_device.h"
#include "node/eds_loader.h"
#include "sim_fixture.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace sim_test {
namespace {

const std::string kTestEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/test_device.eds";
// Written the way some device tools write: every number in hex, flags too.
const std::string kHexStyleEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/hex_style_encoder.eds";
// Its UNICODE_STRING 0x2010, "Zürich Ω-35 𝄞" (U+1D11E is a surrogate pair), as UTF-8 and
// as UTF-16LE.
const std::string kLabelUtf8 = "Z\xC3\xBCrich \xCE\xA9-35 \xF0\x9D\x84\x9E";
const std::vector<std::uint8_t> kLabelUtf16 = {'Z', 0, 0xFC, 0, 'r',  0,    'i',  0,   'c', 0,
                                               'h', 0, ' ',  0, 0xA9, 0x03, '-',  0,   '3', 0,
                                               '5', 0, ' ',  0, 0x34, 0xD8, 0x1E, 0xDD};

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
#define SKIP_WITHOUT_EDS() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
#define SKIP_WITHOUT_EDS() (void)0
#endif

TEST(EdsReader, ReadsTheTestDevice) {
    SKIP_WITHOUT_EDS();
    using namespace tavikcan::sim;
    EdsDictionary eds = LoadEdsFile(kTestEds, 7);
    EXPECT_EQ(eds.product_name, "Test Thermometer");
    const ObjectDictionary& od = eds.dictionary;
    auto value = [&](std::uint16_t index, std::uint8_t sub) {
        const ObjectEntry* entry = od.Find(index, sub);
        EXPECT_NE(entry, nullptr) << std::hex << index << "sub" << int(sub);
        return entry ? DecodeUnsigned(entry->value) : 0;
    };
    EXPECT_EQ(value(0x1000, 0), 0x00020194u);
    EXPECT_EQ(value(0x1018, 2), 4711u);   // upper-case section and keys
    EXPECT_EQ(value(0x1014, 0), 0x87u);   // $NODEID+0x80
    EXPECT_EQ(value(0x1800, 1), 0x187u);  // 0x180 + $NODEID
    EXPECT_EQ(value(0x1017, 0), 250u);    // DCF ParameterValue, "0372" octal
    EXPECT_EQ(value(0x1003, 0), 0u);      // compact array (no errors yet) ...
    EXPECT_EQ(od.Find(0x1003, 4)->data_type, data_type::kUnsigned32);  // ... and its subs
    EXPECT_EQ(od.Find(0x1003, 5), nullptr);
    EXPECT_EQ(od.Find(0x2001, 0)->data_type, data_type::kDomain);
    EXPECT_EQ(od.Find(0x2001, 0)->value.size(), 10u);
    EXPECT_EQ(od.Find(0x2003, 0)->access, Access::kReadWriteWrite);
    EXPECT_EQ(od.Find(0x2002, 0), nullptr);  // unknown data type: skipped ...
    bool warned = false;
    for (const std::string& warning : eds.warnings) {
        warned = warned || warning.find("2002") != std::string::npos;
    }
    EXPECT_TRUE(warned);  // ... and said so
}

TEST(EdsReader, SampleOfTheBuiltInDeviceMatchesIt) {
    SKIP_WITHOUT_EDS();
    using namespace tavikcan::sim;
    EdsDictionary eds = LoadEdsFile(std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds", 9);
    EXPECT_TRUE(eds.warnings.empty()) << eds.warnings.front();
    const ObjectDictionary builtin = DefaultDeviceSetup(9).dictionary;
    // Every object of the file is in the built-in device with the same type, access and value
    // (the data buffer aside, which the built-in device fills with a pattern).
    for (const auto& [key, entry] : eds.dictionary.Entries()) {
        const ObjectEntry* same = builtin.Find(entry.index, entry.subindex);
        ASSERT_NE(same, nullptr) << std::hex << entry.index << "sub" << int(entry.subindex);
        EXPECT_EQ(same->data_type, entry.data_type) << std::hex << entry.index;
        EXPECT_EQ(same->access, entry.access) << std::hex << entry.index;
        EXPECT_EQ(same->pdo_mappable, entry.pdo_mappable) << std::hex << entry.index;
        if (entry.index != 0x2000) {
            EXPECT_EQ(same->value, entry.value)
                << std::hex << entry.index << "sub" << int(entry.subindex);
        }
    }
    EXPECT_GE(eds.dictionary.Size(), 50u);
}

TEST(EdsReader, HexStyleSampleKeepsItsFlagsTypesAndValues) {
    SKIP_WITHOUT_EDS();
    using namespace tavikcan::sim;
    EdsDictionary eds = LoadEdsFile(kHexStyleEds, 5);
    EXPECT_TRUE(eds.warnings.empty()) << eds.warnings.front();
    EXPECT_EQ(eds.product_name, "TavikCan sample encoder");
    const ObjectDictionary& od = eds.dictionary;
    // PDOMapping=0x1 is mappable, 0x0 is not.
    for (auto [index, sub, mappable] : {std::tuple{0x6004, 0, true},
                                        {0x6030, 1, true},
                                        {0x2100, 0, true},
                                        {0x2001, 0, true},
                                        {0x1001, 0, true},
                                        {0x1000, 0, false},
                                        {0x1A00, 1, false}}) {
        const ObjectEntry* entry =
            od.Find(static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(sub));
        ASSERT_NE(entry, nullptr) << std::hex << index << "sub" << sub;
        EXPECT_EQ(entry->pdo_mappable, mappable) << std::hex << index << "sub" << sub;
    }
    EXPECT_EQ(DecodeUnsigned(od.Find(0x1800, 1)->value), 0x185u);             // $NODEID+0x180
    EXPECT_EQ(DecodeSigned(od.Find(0x6030, 1)->value), -16);                  // 0xFFF0, INTEGER16
    EXPECT_EQ(od.Find(0x2000, 0)->data_type, data_type::kDomain);             // no DataType
    EXPECT_TRUE(od.Find(0x2000, 0)->value.empty());                           // no DefaultValue
    EXPECT_EQ(od.Find(0x2001, 0)->value, (std::vector<std::uint8_t>{0, 0}));  // no DefaultValue
    EXPECT_EQ(od.Find(0x2010, 0)->value, kLabelUtf16);
}

TEST(EdsReader, WarningsNameTheLineAndValuesFallBack) {
    SKIP_WITHOUT_EDS();
    using namespace tavikcan::sim;
    EdsDictionary eds = ParseEds(
        "[1000]\nDataType=7\nAccessType=ro\nDefaultValue=0x1\n"  // 1..4
        "[2000]\nDataType=0x0042\nAccessType=rw\n"               // 5..7: no basic type
        "[2001]\nDataType=5\nAccessType=rw\nDefaultValue=300\n"  // 8..11: does not fit
        "[2002]\nDataType=3\nAccessType=rw\nLowLimit=x\n"        // 12..15: bad limit
        "[2003]\nObjectType=0x8\n[2003sub0]\nDataType=5\nAccessType=ro\n"
        "[2003sub3]\nDataType=7\nAccessType=rw\n"  // 16..23: sub 0 without a value
        "not a line\n",                            // 24
        5, "'text.eds'");
    // In line order; what concerns the whole file first.
    EXPECT_EQ(eds.warnings,
              (std::vector<std::string>{
                  "mandatory object 1001 is missing",
                  "mandatory object 1018 is missing",
                  "line 5: [2000]: DataType 0x0042 is no basic data type; skipped",
                  "line 11: [2001]: DefaultValue '300' does not fit UNSIGNED8; 0 used",
                  "line 15: [2002]: LowLimit 'x' does not fit INTEGER16; ignored",
                  "line 24: not a key=value line; ignored: 'not a line'",
              }));
    EXPECT_EQ(eds.dictionary.Find(0x2000, 0), nullptr);
    EXPECT_EQ(eds.dictionary.Find(0x2001, 0)->value, std::vector<std::uint8_t>{0});
    EXPECT_FALSE(eds.dictionary.Find(0x2002, 0)->low_limit);
    EXPECT_EQ(eds.dictionary.Find(0x2003, 0)->value, std::vector<std::uint8_t>{3});
}

TEST(EdsReader, RefusesWhatCannotBeAFile) {
    SKIP_WITHOUT_EDS();
    using tavikcan::sim::SimulatorError;
    EXPECT_THROW(tavikcan::sim::LoadEdsFile("/nonexistent/device.eds", 5), SimulatorError);
    EXPECT_THROW(tavikcan::sim::ParseEds("[FileInfo]\nFileName=x\n", 5, "text"), SimulatorError);
    EXPECT_THROW(tavikcan::sim::LoadEdsFile(TAVIKCAN_SIM_EDS_DIR, 5), SimulatorError);
    // Objects the reader keeps but no node can serve: no usable object.
    try {
        tavikcan::sim::ParseEds("[2000]\nDataType=0x0042\nAccessType=rw\n", 5, "'odd.eds'");
        ADD_FAILURE() << "accepted";
    } catch (const SimulatorError& error) {
        EXPECT_NE(std::string(error.what())
                      .find("'odd.eds' holds no object the simulator can "
                            "serve (line 1: [2000]: DataType 0x0042"),
                  std::string::npos)
            << error.what();
    }
}

class EdsNode : public SimFixture {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_EDS();
        StartSim(TestOptions(), {});
        node_ = std::make_unique<sim::Node>(Sim().AddEdsNode(7, kTestEds));
        encoder_ = std::make_unique<sim::Node>(Sim().AddEdsNode(5, kHexStyleEds));
        client_ = RawClient();
    }

    // A segmented (or expedited) SDO upload from node 5, the way a client reads it.
    std::vector<std::uint8_t> Upload(std::uint16_t index, std::uint8_t subindex) {
        const auto low = static_cast<std::uint8_t>(index & 0xFF);
        const auto high = static_cast<std::uint8_t>(index >> 8);
        auto initiate = client_->Sdo(5, {0x40, low, high, subindex, 0, 0, 0, 0});
        EXPECT_TRUE(initiate);
        if (!initiate) {
            return {};
        }
        const std::vector<std::uint8_t>& response = *initiate;
        if ((response[0] & 0x02) != 0) {  // expedited
            const std::size_t unused = (response[0] & 0x01) != 0 ? (response[0] >> 2) & 3 : 0;
            return {response.begin() + 4, response.end() - static_cast<std::ptrdiff_t>(unused)};
        }
        EXPECT_EQ(response[0], 0x41) << HexText(response);
        std::vector<std::uint8_t> value;
        for (std::uint8_t toggle = 0; value.size() < 4096; toggle ^= 0x10) {
            auto segment =
                client_->Sdo(5, {static_cast<std::uint8_t>(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
            EXPECT_TRUE(segment);
            if (!segment || ((*segment)[0] & 0xE0) != 0) {
                break;  // an abort
            }
            const std::size_t unused = ((*segment)[0] >> 1) & 7;
            value.insert(value.end(), segment->begin() + 1,
                         segment->end() - static_cast<std::ptrdiff_t>(unused));
            if (((*segment)[0] & 0x01) != 0) {
                break;
            }
        }
        EXPECT_EQ(value.size(), response[4] | response[5] << 8);
        return value;
    }

    std::unique_ptr<sim::Node> node_;
    std::unique_ptr<sim::Node> encoder_;  // node 5, from the hex-style sample
    std::unique_ptr<SocketcandClient> client_;
};

TEST_F(EdsNode, HexStyleDefaultMappingsAreAcceptedAndTheirPdosRun) {
    // A master writes the device's own default mappings back, as when it configures its
    // PDOs. They name objects with PDOMapping=0x1, so each write is accepted.
    const std::pair<const char*, const char*> script[] = {
        {"23 00 18 01 85 01 00 80", "60 00 18 01 00 00 00 00"},  // TPDO1 invalid,
        {"2F 00 1A 00 00 00 00 00", "60 00 1A 00 00 00 00 00"},  // no entries, then
        {"23 00 1A 01 20 00 04 60", "60 00 1A 01 00 00 00 00"},  // 6004:00, 32 bits
        {"23 00 1A 02 10 01 30 60", "60 00 1A 02 00 00 00 00"},  // 6030:01, 16 bits
        {"2F 00 1A 00 02 00 00 00", "60 00 1A 00 00 00 00 00"},  // two entries
        {"23 00 18 01 85 01 00 00", "60 00 18 01 00 00 00 00"},  // valid again
        {"23 00 14 01 05 02 00 80", "60 00 14 01 00 00 00 00"},  // RPDO1 likewise
        {"2F 00 16 00 00 00 00 00", "60 00 16 00 00 00 00 00"},
        {"23 00 16 01 08 00 00 21", "60 00 16 01 00 00 00 00"},  // 2100:00, 8 bits
        {"2F 00 16 00 01 00 00 00", "60 00 16 00 00 00 00 00"},
        {"23 00 14 01 05 02 00 00", "60 00 14 01 00 00 00 00"},
    };
    for (const auto& [request, response] : script) {
        auto got = client_->Sdo(5, Bytes(request));
        ASSERT_TRUE(got) << request;
        EXPECT_EQ(HexText(*got), response) << request;
    }
    client_->SendFrame(0x000, {0x01, 0x05});
    auto pdo = client_->NextFrame(0x185);  // COB-ID $NODEID+0x180, event timer 0x64 ms
    ASSERT_TRUE(pdo);
    EXPECT_EQ(HexText(pdo->data), "34 12 00 00 F0 FF");
    client_->SendFrame(0x205, {0x5A});
    EXPECT_TRUE(WaitUntil([&] { return encoder_->ReadUnsigned(0x2100, 0) == 0x5A; }));
}

TEST_F(EdsNode, DefaultPdoConfigurationOfTheFileRunsAsItIs) {
    client_->SendFrame(0x000, {0x01, 0x05});
    ASSERT_TRUE(WaitUntil([&] { return encoder_->State() == sim::NmtState::kOperational; }));
    // RPDO1 on $NODEID+0x200 -> 2100:00, 8 bits; the SDO answer comes after it on the bus.
    client_->SendFrame(0x205, {0xA7});
    ASSERT_TRUE(client_->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
    EXPECT_EQ(encoder_->ReadUnsigned(0x2100, 0), 0xA7u);
    // TPDO1 on $NODEID+0x180, type 0xFE with its event timer: 6004:00 and 6030:01.
    auto pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(pdo->data.size(), 6u);
}

TEST_F(EdsNode, UnicodeStringIsServedAsUtf16Le) {
    EXPECT_EQ(Upload(0x2010, 0), kLabelUtf16);
    EXPECT_EQ(encoder_->ReadString(0x2010, 0), kLabelUtf8);
    encoder_->WriteString(0x2010, 0, "Hi");
    auto read = client_->Sdo(5, Bytes("40 10 20 00 00 00 00 00"));
    ASSERT_TRUE(read);
    EXPECT_EQ(HexText(*read), "43 10 20 00 48 00 69 00");
    // Half a code unit is no UTF-16.
    auto odd = client_->Sdo(5, Bytes("27 10 20 00 41 00 42 00"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(HexText(*odd), "80 10 20 00 10 00 07 06");
    EXPECT_EQ(encoder_->ReadString(0x2010, 0), "Hi");
}

TEST_F(EdsNode, WarningsReachTheLogAndTheWarningCallback) {
    // test_device.eds has an object of no basic type: [2002].
    std::size_t line = 0;
    {
        std::ifstream file(kTestEds);
        std::string text;
        for (std::size_t number = 1; std::getline(file, text); ++number) {
            line = text == "[2002]" ? number : line;
        }
    }
    ASSERT_NE(line, 0u);
    const std::string expected = "EDS '" + kTestEds + "': line " + std::to_string(line) +
                                 ": [2002]: DataType 0x0042 is no basic data type; skipped";
    EXPECT_TRUE(WaitForLog("warning: " + expected));
    std::vector<std::string> warnings;
    sim::SimulatorOptions options = TestOptions();
    options.warning = [&](std::string_view line) { warnings.emplace_back(line); };
    sim::Simulator quiet(options);  // no log at all
    quiet.AddEdsNode(9, kTestEds);
    EXPECT_EQ(warnings, std::vector<std::string>{expected});
}

TEST_F(EdsNode, ServesItsDictionaryOverSdo) {
    EXPECT_NE(node_->Description().find("Test Thermometer"), std::string::npos);
    const std::pair<const char*, const char*> script[] = {
        {"40 00 10 00 00 00 00 00", "43 00 10 00 94 01 02 00"},
        {"40 18 10 02 00 00 00 00", "43 18 10 02 67 12 00 00"},
        {"40 00 20 00 00 00 00 00", "4B 00 20 00 D8 FF 00 00"},  // -40
        {"2B 00 20 00 C9 00 00 00", "80 00 20 00 31 00 09 06"},  // 201 > HighLimit 200
        {"2B 00 20 00 9B FF 00 00", "80 00 20 00 32 00 09 06"},  // -101 < LowLimit
        {"2B 00 20 00 9C FF 00 00", "60 00 20 00 00 00 00 00"},  // -100
        {"40 01 20 00 00 00 00 00", "41 01 20 00 0A 00 00 00"},  // domain, segmented
        {"2B 20 60 01 00 00 00 00", "80 20 60 01 02 00 01 06"},  // read-only
        {"40 02 20 00 00 00 00 00", "80 02 20 00 00 00 02 06"},  // skipped object
    };
    for (const auto& [request, response] : script) {
        auto got = client_->Sdo(7, Bytes(request));
        ASSERT_TRUE(got) << request;
        EXPECT_EQ(HexText(*got), response) << request;
    }
    EXPECT_EQ(node_->ReadSigned(0x2000, 0), -100);
}

TEST_F(EdsNode, BootsBeatsAndSendsItsTpdo) {
    // Heartbeat 250 ms from the DCF value, TPDO1 by event timer once operational.
    // (The boot-up message, 00, may still be on its way when the client joins.)
    auto beat = client_->NextBus([](const BusMessage& m) {
        return m.kind == "frame" && m.id == 0x707 && m.data != std::vector<std::uint8_t>{0};
    });
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->data, std::vector<std::uint8_t>{0x7F});
    client_->SendFrame(0x000, {0x01, 0x07});
    auto pdo = client_->NextFrame(0x187);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(HexText(pdo->data), "E1 00");
    node_->TriggerEmergency(0x4210);
    auto emcy = client_->NextFrame(0x087);
    ASSERT_TRUE(emcy);
    EXPECT_EQ(node_->ReadUnsigned(0x1003, 1), 0x4210u);
}

TEST_F(EdsNode, HeartbeatStartedOverSdoOnAQuietBus) {
    // No other timer runs on this node while pre-operational: the new period alone must
    // wake the bus.
    node_->Write(0x1017, 0, {0, 0});
    while (client_->Next(std::chrono::milliseconds(300))) {
    }
    auto response = client_->Sdo(7, Bytes("2B 17 10 00 32 00 00 00"));  // 50 ms
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)[0], 0x60);
    for (int beat = 0; beat < 3; ++beat) {
        EXPECT_TRUE(client_->NextFrame(0x707, std::chrono::milliseconds(1000))) << beat;
    }
}

TEST_F(EdsNode, MonitoredRealObjectTakesValuesBeyondAnyInteger) {
    // 2003 is a REAL32: infinity and 1e30 are above the threshold, NaN is not.
    node_->SetMonitoredObject({0x2003, 0, 10});
    const struct {
        const char* request;
        const char* emergency;
    } script[] = {
        {"23 03 20 00 00 00 80 7F", "10 23 03 00 00 00 00 00"},  // +inf: over
        {"23 03 20 00 00 00 C0 7F", "00 00 00 00 00 00 00 00"},  // NaN: back to normal
        {"23 03 20 00 CA F2 49 71", "10 23 03 00 00 00 00 00"},  // 1e30: over
    };
    for (const auto& step : script) {
        auto response = client_->Sdo(7, Bytes(step.request));
        ASSERT_TRUE(response) << step.request;
        EXPECT_EQ((*response)[0], 0x60) << step.request;
        auto emcy = client_->NextFrame(0x087);
        ASSERT_TRUE(emcy) << step.request;
        EXPECT_EQ(HexText(emcy->data), step.emergency) << step.request;
    }
}

// A narrow form of a Windows path may be in the code page (path::string() of some standard
// libraries converts to it, and throws), which holds neither of these names: the simulator
// names the file in UTF-8 in its warnings and its node's description, as the EDS reader
// does in its messages.
TEST(EdsNodeFile, UnderANonAsciiFolderIsNamedInUtf8) {
    SKIP_WITHOUT_EDS();
    // A folder of this run's own: other runs of the suite (other builds) may be at it too.
    struct Scratch {
        std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                     ("sim_eds_test_" + std::to_string(std::random_device{}()));
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } scratch;
    const auto folder = scratch.path / std::filesystem::path(u8"Prüfstand-試験台");
    std::filesystem::create_directories(folder);
    const auto file = folder / std::filesystem::path(u8"nœud.eds");
    std::filesystem::copy_file(kTestEds, file);
    const std::u8string utf8 = file.u8string();
    const std::string name(utf8.begin(), utf8.end());

    sim::SimulatorOptions options = SimFixture::TestOptions();
    std::vector<std::string> warnings;
    options.warning = [&](std::string_view line) { warnings.emplace_back(line); };
    sim::Simulator simulator(options);
    const sim::Node node = simulator.AddEdsNode(7, file);
    ASSERT_FALSE(warnings.empty());  // test_device.eds has an object of no basic type
    EXPECT_EQ(warnings.front().rfind("EDS '" + name + "': line ", 0), 0u) << warnings.front();
    EXPECT_EQ(node.Description().rfind("EDS " + name + " (Test Thermometer)", 0), 0u)
        << node.Description();
}

TEST(EdsNodeErrors, BadNodeIdsAndFilesAreRefused) {
    SKIP_WITHOUT_EDS();
    sim::Simulator simulator(SimFixture::TestOptions());
    EXPECT_THROW(simulator.AddEdsNode(0, kTestEds), sim::SimulatorError);
    EXPECT_THROW(simulator.AddEdsNode(128, kTestEds), sim::SimulatorError);
    EXPECT_THROW(simulator.AddEdsNode(3, "/nonexistent.eds"), sim::SimulatorError);
    simulator.AddEdsNode(3, kTestEds);
    EXPECT_THROW(simulator.AddDefaultNode(3), sim::SimulatorError);
    EXPECT_EQ(simulator.NodeIds(), std::vector<std::uint8_t>{3});
}

}  // namespace
}  // namespace sim_test
