// Nodes described by EDS files: the lenient reader and a node serving its dictionary.

#include <gtest/gtest.h>

#include <fstream>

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

#ifdef TAVIKCAN_SIM_WITHOUT_EDS
#define SKIP_WITHOUT_EDS() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
#define SKIP_WITHOUT_EDS() (void)0
#endif

TEST(EdsNumbers, LenientForms) {
    struct Case {
        const char* text;
        bool valid;
        bool negative = false;
        std::uint64_t magnitude = 0;
    };
    const Case cases[] = {
        {"0x1A", true, false, 0x1A},
        {"26", true, false, 26},
        {"010", true, false, 10},  // leading zero: decimal, not octal
        {"-5", true, true, 5},
        {"$NODEID+0x180", true, false, 0x185},
        {"0x180+$NODEID", true, false, 0x185},
        {"$nodeid + 0x200", true, false, 0x205},
        {"$NODEID", true, false, 5},
        {" 0X7f ", true, false, 0x7F},
        {"0x", false},
        {"12abc", false},
        {"$NODEID-1", false},
        {"1+$NODEID+1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto number = tavikcan::sim::ParseEdsNumber(c.text, 5);
        ASSERT_EQ(number.has_value(), c.valid) << c.text;
        if (number) {
            EXPECT_EQ(number->negative, c.negative) << c.text;
            EXPECT_EQ(number->magnitude, c.magnitude) << c.text;
        }
    }
    using namespace tavikcan::sim;
    EXPECT_EQ(EncodeEdsValue(data_type::kInteger16, "-2", 5),
              (std::vector<std::uint8_t>{0xFE, 0xFF}));
    EXPECT_EQ(EncodeEdsValue(data_type::kInteger16, "0xFFFE", 5),
              (std::vector<std::uint8_t>{0xFE, 0xFF}));
    EXPECT_FALSE(EncodeEdsValue(data_type::kInteger8, "200", 5));
    EXPECT_FALSE(EncodeEdsValue(data_type::kUnsigned8, "-1", 5));
    EXPECT_FALSE(EncodeEdsValue(data_type::kUnsigned16, "0x10000", 5));
    EXPECT_EQ(EncodeEdsValue(data_type::kBoolean, "TRUE", 5), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(EncodeEdsValue(data_type::kReal32, "1.5", 5),
              (std::vector<std::uint8_t>{0, 0, 0xC0, 0x3F}));
    EXPECT_EQ(EncodeEdsValue(data_type::kOctetString, "0A 0b", 5),
              (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(EncodeEdsValue(data_type::kVisibleString, " abc ", 5),
              (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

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
    EXPECT_EQ(value(0x1017, 0), 250u);    // DCF ParameterValue, "0250" decimal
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

TEST(EdsReader, RefusesWhatCannotBeAFile) {
    SKIP_WITHOUT_EDS();
    using tavikcan::sim::SimulatorError;
    EXPECT_THROW(tavikcan::sim::LoadEdsFile("/nonexistent/device.eds", 5), SimulatorError);
    EXPECT_THROW(tavikcan::sim::ParseEds("[FileInfo]\nFileName=x\n", 5, "text"), SimulatorError);
    // Lines that are no INI lines are skipped, the rest is used.
    auto eds = tavikcan::sim::ParseEds(
        "[1000]\nDataType=7\nAccessType=ro\nDefaultValue=1\nnot a line\n", 5, "text");
    EXPECT_NE(eds.dictionary.Find(0x1000, 0), nullptr);
    EXPECT_FALSE(eds.warnings.empty());
}

class EdsNode : public SimFixture {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_EDS();
        StartSim(TestOptions(), {});
        node_ = std::make_unique<sim::Node>(Sim().AddEdsNode(7, kTestEds));
        client_ = RawClient();
    }
    std::unique_ptr<sim::Node> node_;
    std::unique_ptr<SocketcandClient> client_;
};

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
