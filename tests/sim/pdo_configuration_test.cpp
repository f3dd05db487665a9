// A node reads its PDO configuration and SYNC COB-ID once per change, not per frame, and
// skips frames on ids that are none of its own. These tests change that configuration in
// every way a master or a test can (SDO writes, the Node handle, NMT resets, an EDS file)
// and check that the very next frame is handled by the new one. (A configuration read from
// an EDS file: EdsNode, eds_node_test.cpp.)

#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace sim_test {
namespace {

class PdoConfiguration : public SimFixture {
  protected:
    void SetUp() override {
        StartSim(TestOptions(), {5, 6});
        client_ = RawClient();
        client_->Send("< extensions >");
        EXPECT_EQ(client_->NextReply(), "< ok >");
        Node(5).SetInputsChanging(false);
    }
    void Start(std::uint8_t node) {
        client_->SendFrame(0x000, {0x01, node});
        ASSERT_TRUE(WaitUntil([&] { return Node(node).State() == sim::NmtState::kOperational; }));
    }
    // An SDO write that must be accepted.
    void SdoWrite(std::uint8_t node, const char* request) {
        auto response = client_->Sdo(node, Bytes(request));
        ASSERT_TRUE(response) << request;
        EXPECT_EQ((*response)[0], 0x60) << request << ": " << HexText(*response);
    }
    // Everything sent before has gone through the bus once this returns: the bus has one
    // order, and the SDO answer comes after the frames sent before its request.
    void Flush(std::uint8_t node) {
        ASSERT_TRUE(client_->Sdo(node, Bytes("40 00 10 00 00 00 00 00")));
    }

    std::unique_ptr<SocketcandClient> client_;
};

TEST_F(PdoConfiguration, RpdoCobIdAndMappingWrittenOverSdoTakeEffectAtOnce) {
    Start(5);
    SdoWrite(5, "23 00 14 01 05 02 00 80");  // invalid first: a valid one keeps its id
    SdoWrite(5, "23 00 14 01 05 03 00 00");  // RPDO1 on 0x305
    client_->SendFrame(0x305, {0x55, 0x66});
    Flush(5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x55u);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 2), 0x66u);
    client_->SendFrame(0x205, {0x77, 0x77});  // the old COB-ID means nothing now
    Flush(5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x55u);

    // A new mapping: only 6200:02, from the first byte (the PDO invalid meanwhile).
    SdoWrite(5, "23 00 14 01 05 03 00 80");
    SdoWrite(5, "2F 00 16 00 00 00 00 00");
    SdoWrite(5, "23 00 16 01 08 02 00 62");
    SdoWrite(5, "2F 00 16 00 01 00 00 00");
    SdoWrite(5, "23 00 14 01 05 03 00 00");
    client_->SendFrame(0x305, {0x99});
    Flush(5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 2), 0x99u);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x55u);

    // Invalid (bit 31): no longer received at all.
    SdoWrite(5, "23 00 14 01 05 03 00 80");
    client_->SendFrame(0x305, {0x11});
    Flush(5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 2), 0x99u);
    EXPECT_EQ(Node(6).ReadUnsigned(0x6200, 2), 0u);
}

TEST_F(PdoConfiguration, TpdoCobIdAndSyncCobIdWrittenOverSdoTakeEffectAtOnce) {
    Node(5).Write(0x6000, 1, {0x3C});
    SdoWrite(5, "2B 00 18 05 00 00 00 00");  // no event timer
    SdoWrite(5, "23 00 18 01 85 01 00 80");  // invalid first: a valid one keeps its id
    SdoWrite(5, "23 00 18 01 95 01 00 00");  // TPDO1 on 0x195
    Start(5);
    client_->Send("< sendrtr 195 5 >");
    auto pdo = client_->NextFrame(0x195);
    ASSERT_TRUE(pdo) << "remote request on the new COB-ID";
    EXPECT_EQ(pdo->data[0], 0x3C);

    // Sent at every SYNC, and SYNC moved to 0x081.
    SdoWrite(5, "2F 00 18 02 01 00 00 00");
    SdoWrite(5, "23 05 10 00 81 00 00 00");
    client_->SendFrame(0x080, {});
    Flush(5);
    EXPECT_FALSE(client_->NextFrame(0x195, kQuiet)) << "TPDO on the old SYNC";
    client_->SendFrame(0x081, {});
    EXPECT_TRUE(client_->NextFrame(0x195)) << "TPDO on the new SYNC";
}

TEST_F(PdoConfiguration, HandleWritesTakeEffectAtOnce) {
    Start(5);
    Node(5).WriteUnsigned(0x1400, 1, 0x2F5);
    client_->SendFrame(0x2F5, {0x12, 0x34});
    Flush(5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x12u);
}

TEST_F(PdoConfiguration, NmtResetsRestoreTheDefaultConfiguration) {
    for (const std::uint8_t reset : {std::uint8_t{0x82}, std::uint8_t{0x81}}) {
        SCOPED_TRACE(reset == 0x82 ? "reset communication" : "reset node");
        Start(5);
        SdoWrite(5, "23 00 14 01 05 02 00 80");
        SdoWrite(5, "23 00 14 01 05 03 00 00");  // RPDO1 on 0x305
        SdoWrite(5, "23 05 10 00 81 00 00 00");  // SYNC on 0x081
        client_->SendFrame(0x000, {reset, 5});
        ASSERT_TRUE(client_->NextFrame(0x705)) << "boot-up";
        Start(5);
        client_->SendFrame(0x305, {0x01, 0x02});
        client_->SendFrame(0x205, {0x03, 0x04});
        Flush(5);
        EXPECT_EQ(Node(5).ReadUnsigned(0x6200, 1), 0x03u) << "the default RPDO COB-ID again";
        EXPECT_EQ(Node(5).ReadUnsigned(0x1005, 0), 0x80u);
        Node(5).WriteUnsigned(0x1800, 2, 1);  // TPDO1 at every SYNC
        client_->SendFrame(0x080, {});
        EXPECT_TRUE(client_->NextFrame(0x185)) << "TPDO on the default SYNC";
        Node(5).WriteUnsigned(0x1800, 2, 255);
        Node(5).WriteUnsigned(0x6200, 1, 0);
    }
}

// While a PDO exists (bit 31 of its COB-ID clear) its identifier and frame format (bits
// 0..29) stay: a write that changes them is refused with 0x06090030, whether or not it
// also sets bit 31. Bit 31 or bit 30 alone may change, and an invalid PDO takes any value.
TEST_F(PdoConfiguration, ValidCobIdKeepsItsIdentifier) {
    struct Step {
        std::uint32_t written;
        bool accepted;
        const char* why;
    };
    for (const auto& [index, id] :
         {std::pair<std::uint16_t, std::uint32_t>{0x1400, 0x205}, {0x1800, 0x185}}) {
        SCOPED_TRACE(index == 0x1400 ? "RPDO1" : "TPDO1");
        const Step script[] = {
            {id + 0x100, false, "valid: a new identifier"},
            {(id + 0x100) | 0x80000000u, false, "valid: a new identifier made invalid at once"},
            {id | 0x20000000u, false, "valid: the frame format"},
            {id | 0x40000000u, true, "valid: remote requests alone"},
            {id, true, "valid: bit 30 back, the same identifier"},
            {id | 0x80000000u, true, "valid -> invalid, the same identifier"},
            {(id + 0x100) | 0x80000000u, true, "invalid: a new identifier"},
            {id + 0x100, true, "invalid -> valid with it"},
        };
        std::uint32_t stored = id;
        for (const Step& step : script) {
            SCOPED_TRACE(step.why);
            std::vector<std::uint8_t> request{0x23, static_cast<std::uint8_t>(index),
                                              static_cast<std::uint8_t>(index >> 8), 0x01};
            for (int byte = 0; byte < 4; ++byte) {
                request.push_back(static_cast<std::uint8_t>(step.written >> (8 * byte)));
            }
            auto response = client_->Sdo(5, request);
            ASSERT_TRUE(response);
            std::vector<std::uint8_t> expected(request.begin(), request.begin() + 4);
            expected[0] = step.accepted ? 0x60 : 0x80;
            if (step.accepted) {
                expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});
                stored = step.written;
            } else {
                expected.insert(expected.end(), {0x30, 0x00, 0x09, 0x06});
            }
            EXPECT_EQ(HexText(*response), HexText(expected));
            EXPECT_EQ(Node(5).ReadUnsigned(index, 1), stored);
        }
    }
    // The handle's writes (tests) are not checked.
    Node(5).WriteUnsigned(0x1400, 1, 0x2F5);
    EXPECT_EQ(Node(5).ReadUnsigned(0x1400, 1), 0x2F5u);
}

TEST_F(PdoConfiguration, MappingChangesOnlyThroughTheProcedure) {
    // Invalidate, sub 0 to 0, entries, count, validate: each step out of turn is refused
    // and leaves the mapping as it was.
    const std::pair<const char*, const char*> script[] = {
        {"2F 00 1A 00 00 00 00 00", "80 00 1A 00 00 00 01 06"},  // TPDO1 still valid
        {"23 00 1A 01 08 01 00 62", "80 00 1A 01 00 00 01 06"},
        {"2F 00 16 00 00 00 00 00", "80 00 16 00 00 00 01 06"},  // RPDO1 likewise
        {"23 00 18 01 85 01 00 80", "60 00 18 01 00 00 00 00"},  // invalid now
        {"23 00 1A 01 08 01 00 62", "80 00 1A 01 00 00 01 06"},  // sub 0 is still 3
        {"2F 00 1A 00 00 00 00 00", "60 00 1A 00 00 00 00 00"},
        {"23 00 1A 01 08 01 00 62", "60 00 1A 01 00 00 00 00"},  // 6200:01, 8 bits
        {"2F 00 1A 00 09 00 00 00", "80 00 1A 00 31 00 09 06"},  // only 8 entries exist
        {"23 00 1A 02 08 00 00 30", "80 00 1A 02 00 00 02 06"},  // 3000 does not exist
        {"2F 00 1A 00 01 00 00 00", "60 00 1A 00 00 00 00 00"},
        {"23 00 18 01 85 01 00 00", "60 00 18 01 00 00 00 00"},  // valid again
    };
    for (const auto& [request, response] : script) {
        auto got = client_->Sdo(5, Bytes(request));
        ASSERT_TRUE(got) << request;
        EXPECT_EQ(HexText(*got), response) << request;
    }
    Node(5).WriteUnsigned(0x6200, 1, 0xA5);
    Start(5);
    auto pdo = client_->NextFrame(0x185);
    ASSERT_TRUE(pdo);
    EXPECT_EQ(HexText(pdo->data), "A5");
}

}  // namespace
}  // namespace sim_test
