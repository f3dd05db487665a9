// SDO conversations with a default I/O device (node 5), byte for byte over the bridge.

#include <gtest/gtest.h>

#include "node/crc16.h"
#include "sim_fixture.h"

namespace sim_test {
namespace {

class SdoServer : public SimFixture {
  protected:
    void SetUp() override {
        StartSim(TestOptions(), {5});
        client_ = RawClient();
    }

    // Plays a conversation: each step sends the request and expects exactly this
    // response (or, with an empty expectation, no response at all).
    void Play(const std::vector<std::pair<std::string, std::string>>& steps) {
        for (const auto& [request, response] : steps) {
            if (response.empty()) {
                client_->SendFrame(0x605, Bytes(request));
                EXPECT_FALSE(client_->NextFrame(0x585, kQuiet)) << "after " << request;
                continue;
            }
            auto got = client_->Sdo(5, Bytes(request));
            ASSERT_TRUE(got) << "no response to " << request;
            EXPECT_EQ(HexText(*got), response) << "response to " << request;
        }
    }

    std::unique_ptr<SocketcandClient> client_;
};

TEST_F(SdoServer, ExpeditedAndSegmentedConversations) {
    Play({
        // read 0x1000
        {"40 00 10 00 00 00 00 00", "43 00 10 00 91 01 03 00"},
        // write 0x1017 = 500, read it back (U16: 0x4B)
        {"2B 17 10 00 F4 01 00 00", "60 17 10 00 00 00 00 00"},
        {"40 17 10 00 00 00 00 00", "4B 17 10 00 F4 01 00 00"},
        // expedited without a size (0x22): the object's own size counts
        {"22 17 10 00 E8 03 FF FF", "60 17 10 00 00 00 00 00"},
        {"40 17 10 00 00 00 00 00", "4B 17 10 00 E8 03 00 00"},
        {"2B 17 10 00 F4 01 00 00", "60 17 10 00 00 00 00 00"},
        // read 0x1008, 20 bytes, in three segments
        {"40 08 10 00 00 00 00 00", "41 08 10 00 14 00 00 00"},
        {"60 00 00 00 00 00 00 00", "00 54 61 76 69 6B 43 61"},
        {"70 00 00 00 00 00 00 00", "10 6E 20 73 69 6D 20 49"},
        {"60 00 00 00 00 00 00 00", "03 2F 4F 20 34 30 31 00"},
        // missing object
        {"40 01 20 00 00 00 00 00", "80 01 20 00 00 00 02 06"},
    });
    EXPECT_EQ(Node(5).ReadUnsigned(0x1017, 0), 500u);
}

TEST_F(SdoServer, AbortsWithTheRightCode) {
    Play({
        {"40 00 10 07 00 00 00 00", "80 00 10 07 11 00 09 06"},  // subindex does not exist
        {"23 00 10 00 01 02 03 04", "80 00 10 00 02 00 01 06"},  // write of a read-only object
        {"2F 17 10 00 05 00 00 00", "80 17 10 00 13 00 07 06"},  // 1 byte for a U16: too low
        {"23 17 10 00 05 00 00 00", "80 17 10 00 12 00 07 06"},  // 4 bytes for a U16: too high
        {"2B 00 21 00 89 13 00 00", "80 00 21 00 31 00 09 06"},  // 5001 mA over the high limit
        {"E0 00 10 00 00 00 00 00", "80 00 10 00 01 00 04 05"},  // unknown command specifier
        {"60 00 00 00 00 00 00 00", "80 00 00 00 01 00 04 05"},  // segment without a transfer
        // Toggle error in an upload.
        {"40 08 10 00 00 00 00 00", "41 08 10 00 14 00 00 00"},
        {"70 00 00 00 00 00 00 00", "80 08 10 00 00 00 03 05"},
    });
}

TEST_F(SdoServer, ClientAbortEndsTheTransferWhateverIndexItNames) {
    Play({
        {"40 08 10 00 00 00 00 00", "41 08 10 00 14 00 00 00"},
        {"60 00 00 00 00 00 00 00", "00 54 61 76 69 6B 43 61"},
        {"80 00 00 00 00 00 04 05", ""},                         // abort naming index 0: no answer
        {"70 00 00 00 00 00 00 00", "80 00 00 00 01 00 04 05"},  // the transfer is gone
        {"40 00 10 00 00 00 00 00", "43 00 10 00 91 01 03 00"},
    });
}

TEST_F(SdoServer, SegmentedDownloadAndEmptyValue) {
    Node(5).Write(0x2000, 0, {});
    Play({
        // Empty value: size 0, then one segment with n = 7 and c set.
        {"40 00 20 00 00 00 00 00", "41 00 20 00 00 00 00 00"},
        {"60 00 00 00 00 00 00 00", "0F 00 00 00 00 00 00 00"},
        // 9 bytes into the domain: 7 + 2.
        {"21 00 20 00 09 00 00 00", "60 00 20 00 00 00 00 00"},
        {"00 01 02 03 04 05 06 07", "20 00 00 00 00 00 00 00"},
        {"1B 08 09 00 00 00 00 00", "30 00 00 00 00 00 00 00"},
    });
    EXPECT_EQ(Node(5).Read(0x2000, 0), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Play({
        // Announced 9 bytes, sent 7: length mismatch at the last segment.
        {"21 00 20 00 09 00 00 00", "60 00 20 00 00 00 00 00"},
        {"01 AA AA AA AA AA AA AA", "80 00 20 00 10 00 07 06"},
        // More than the domain holds (4096).
        {"21 00 20 00 01 10 00 00", "80 00 20 00 12 00 07 06"},
        // Segmented download to a U16 is refused by size.
        {"21 17 10 00 05 00 00 00", "80 17 10 00 12 00 07 06"},
    });
    EXPECT_EQ(Node(5).Read(0x2000, 0).size(), 9u);
}

TEST_F(SdoServer, StoppedNodeDoesNotAnswerAndAbortNextTransferIsOneShot) {
    Node(5).AbortNextTransfer(0x08000022);
    Play({
        {"40 00 10 00 00 00 00 00", "80 00 10 00 22 00 00 08"},
        {"40 00 10 00 00 00 00 00", "43 00 10 00 91 01 03 00"},
    });
    // Abort in the middle of a segmented read names the object being read.
    Play({{"40 08 10 00 00 00 00 00", "41 08 10 00 14 00 00 00"}});
    Node(5).AbortNextTransfer(0x06060000);
    Play({{"60 00 00 00 00 00 00 00", "80 08 10 00 00 00 06 06"}});
    Node(5).SetState(sim::NmtState::kStopped);
    Play({{"40 00 10 00 00 00 00 00", ""}});
}

TEST_F(SdoServer, BlockUploadWithCrcAndRetransmission) {
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    Node(5).Write(0x2000, 0, data);
    // Initiate with blksize 5, no protocol switch.
    auto initiate = client_->Sdo(5, Bytes("A4 00 20 00 05 00 00 00"));
    ASSERT_TRUE(initiate);
    EXPECT_EQ(HexText(*initiate), "C6 00 20 00 64 00 00 00");
    client_->SendFrame(0x605, Bytes("A3 00 00 00 00 00 00 00"));
    std::vector<std::uint8_t> received;
    bool repeated = false;
    for (;;) {
        std::vector<std::vector<std::uint8_t>> block;
        bool last = false;
        while (!last && block.size() < 5) {
            auto segment = client_->NextFrame(0x585);
            ASSERT_TRUE(segment);
            EXPECT_EQ(segment->data[0] & 0x7F, block.size() + 1);
            last = (segment->data[0] & 0x80) != 0;
            block.push_back(segment->data);
        }
        std::size_t acknowledged = block.size();
        if (!repeated && block.size() == 5) {
            acknowledged = 3;  // pretend segments 4 and 5 were lost
            repeated = true;
            last = false;
        }
        for (std::size_t i = 0; i < acknowledged; ++i) {
            received.insert(received.end(), block[i].begin() + 1, block[i].end());
        }
        client_->SendFrame(0x605,
                           {0xA2, static_cast<std::uint8_t>(acknowledged), 5, 0, 0, 0, 0, 0});
        if (last) {
            break;
        }
    }
    auto end = client_->NextFrame(0x585);
    ASSERT_TRUE(end);
    const unsigned unused = (end->data[0] >> 2) & 7;
    EXPECT_EQ(end->data[0] & 0xE3, 0xC1);
    received.resize(received.size() - unused);
    EXPECT_EQ(received, data);
    const std::uint16_t crc = tavikcan::sim::Crc16Ccitt(data);
    EXPECT_EQ(end->data[1] | (end->data[2] << 8), crc);
    client_->SendFrame(0x605, Bytes("A1 00 00 00 00 00 00 00"));
    EXPECT_FALSE(client_->NextFrame(0x585, kQuiet));
    // Protocol switch: a value at or under the threshold comes as a normal upload.
    Play({{"A4 00 10 00 05 08 00 00", "43 00 10 00 91 01 03 00"}});
}

TEST_F(SdoServer, BlockDownloadWithCrcOutOfOrderSegmentsAndCrcError) {
    std::vector<std::uint8_t> data(40);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xF0 - i);
    }
    auto segment = [&](std::uint8_t sequence, bool last, std::size_t offset) {
        std::vector<std::uint8_t> frame(8, 0);
        frame[0] = static_cast<std::uint8_t>((last ? 0x80 : 0) | sequence);
        for (std::size_t i = 0; i < 7 && offset + i < data.size(); ++i) {
            frame[1 + i] = data[offset + i];
        }
        return frame;
    };
    auto initiate = client_->Sdo(5, Bytes("C6 00 20 00 28 00 00 00"));  // CRC, size 40
    ASSERT_TRUE(initiate);
    EXPECT_EQ(HexText(*initiate), "A4 00 20 00 7F 00 00 00");
    // 40 bytes = 6 segments; segment 3 is "lost" the first time, so 4..6 are ignored and the
    // acknowledgement names 2.
    client_->SendFrame(0x605, segment(1, false, 0));
    client_->SendFrame(0x605, segment(2, false, 7));
    client_->SendFrame(0x605, segment(4, false, 21));
    client_->SendFrame(0x605, segment(5, false, 28));
    client_->SendFrame(0x605, segment(6, true, 35));
    auto ack = client_->NextFrame(0x585);
    ASSERT_TRUE(ack);
    EXPECT_EQ(HexText(ack->data), "A2 02 7F 00 00 00 00 00");
    // The client repeats from after the acknowledged segment, numbered from 1.
    client_->SendFrame(0x605, segment(1, false, 14));
    client_->SendFrame(0x605, segment(2, false, 21));
    client_->SendFrame(0x605, segment(3, false, 28));
    client_->SendFrame(0x605, segment(4, true, 35));
    ack = client_->NextFrame(0x585);
    ASSERT_TRUE(ack);
    EXPECT_EQ(HexText(ack->data), "A2 04 7F 00 00 00 00 00");
    const std::uint16_t crc = tavikcan::sim::Crc16Ccitt(data);
    // 40 = 5 * 7 + 5: two bytes unused in the last segment.
    auto end =
        client_->Sdo(5, {static_cast<std::uint8_t>(0xC1 | (2 << 2)), static_cast<std::uint8_t>(crc),
                         static_cast<std::uint8_t>(crc >> 8), 0, 0, 0, 0, 0});
    ASSERT_TRUE(end);
    EXPECT_EQ(HexText(*end), "A1 00 00 00 00 00 00 00");
    EXPECT_EQ(Node(5).Read(0x2000, 0), data);

    // The same with a wrong CRC: aborted, nothing stored.
    Node(5).Write(0x2000, 0, {0x42});
    ASSERT_TRUE(client_->Sdo(5, Bytes("C6 00 20 00 28 00 00 00")));
    for (std::uint8_t s = 1; s <= 6; ++s) {
        client_->SendFrame(0x605, segment(s, s == 6, (s - 1) * 7u));
    }
    ASSERT_TRUE(client_->NextFrame(0x585));
    end = client_->Sdo(
        5, {static_cast<std::uint8_t>(0xC1 | (2 << 2)), static_cast<std::uint8_t>(crc ^ 1),
            static_cast<std::uint8_t>(crc >> 8), 0, 0, 0, 0, 0});
    ASSERT_TRUE(end);
    EXPECT_EQ(HexText(*end), "80 00 20 00 04 00 04 05");
    EXPECT_EQ(Node(5).Read(0x2000, 0), (std::vector<std::uint8_t>{0x42}));
}

TEST_F(SdoServer, LargeSegmentedTransfersRoundTrip) {
    // 4 KiB down and up again through the segmented protocol.
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    auto initiate = client_->Sdo(5, Bytes("21 00 20 00 00 10 00 00"));
    ASSERT_TRUE(initiate);
    EXPECT_EQ(HexText(*initiate), "60 00 20 00 00 00 00 00");
    bool toggle = false;
    for (std::size_t offset = 0; offset < data.size(); offset += 7) {
        const std::size_t chunk = std::min<std::size_t>(7, data.size() - offset);
        const bool last = offset + chunk == data.size();
        std::vector<std::uint8_t> request(8, 0);
        request[0] =
            static_cast<std::uint8_t>((toggle ? 0x10 : 0) | ((7 - chunk) << 1) | (last ? 1 : 0));
        std::copy_n(data.begin() + static_cast<long>(offset), chunk, request.begin() + 1);
        auto response = client_->Sdo(5, request);
        ASSERT_TRUE(response);
        ASSERT_EQ((*response)[0], toggle ? 0x30 : 0x20);
        toggle = !toggle;
    }
    EXPECT_EQ(Node(5).Read(0x2000, 0), data);

    auto upload = client_->Sdo(5, Bytes("40 00 20 00 00 00 00 00"));
    ASSERT_TRUE(upload);
    EXPECT_EQ(HexText(*upload), "41 00 20 00 00 10 00 00");
    std::vector<std::uint8_t> back;
    toggle = false;
    for (;;) {
        auto segment =
            client_->Sdo(5, {static_cast<std::uint8_t>(toggle ? 0x70 : 0x60), 0, 0, 0, 0, 0, 0, 0});
        ASSERT_TRUE(segment);
        const std::size_t unused = ((*segment)[0] >> 1) & 7;
        back.insert(back.end(), segment->begin() + 1, segment->end() - static_cast<long>(unused));
        toggle = !toggle;
        if ((*segment)[0] & 1) {
            break;
        }
    }
    EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace sim_test
