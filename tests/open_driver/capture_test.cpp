// The capture export of the open driver: every frame of the bus, the host's own marked
// as sent, in order and with time stamps; the bounded buffer's losses counted where
// they happened; nothing when no capture runs; and the end of a connection ending a
// read that waits.
#include <chrono>
#include <future>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using namespace std::chrono_literals;

sim::CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> data, bool extended = false) {
    sim::CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.dlc = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

std::int64_t NowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool SameFrame(const TAVIKCAN_CAPTURE_RECORD& record, const sim::CanFrame& frame) {
    if (record.kind == TAVIKCAN_CAPTURE_BUS_ERROR || record.id != frame.id ||
        ((record.flags & TAVIKCAN_CAPTURE_EXTENDED) != 0) != frame.extended ||
        (record.kind == TAVIKCAN_CAPTURE_REMOTE) != frame.remote || record.dlc != frame.dlc) {
        return false;
    }
    return frame.remote ||
           std::equal(frame.data.begin(), frame.data.begin() + frame.dlc, std::begin(record.data));
}

std::string Text(const TAVIKCAN_CAPTURE_RECORD& record) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %X [%u] %02X %02X kind %u",
                  (record.flags & TAVIKCAN_CAPTURE_SENT) != 0 ? "sent " : "",
                  (record.flags & TAVIKCAN_CAPTURE_EXTENDED) != 0 ? "ext" : "std", record.id,
                  record.dlc, record.data[0], record.data[1], record.kind);
    return text;
}

class CaptureTest : public SimulatorTest {
  protected:
    // Reads into `all` until it holds a record of `frame`, or 20 s pass.
    void ReadUntil(std::vector<TAVIKCAN_CAPTURE_RECORD>& all, const sim::CanFrame& frame) {
        const auto done = [&] {
            return std::any_of(all.begin(), all.end(),
                               [&](const auto& r) { return SameFrame(r, frame); });
        };
        TAVIKCAN_CAPTURE_RECORD batch[64];
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::uint32_t count = 0;
            std::uint64_t lostSoFar = 0;
            const std::int32_t r =
                Api().ReadCapture(Loopback(), batch, 64, &count, &lostSoFar, 200);
            EXPECT_EQ(r, TAVIKCAN_RESULT_SUCCESS);
            if (r != TAVIKCAN_RESULT_SUCCESS)
                break;
            all.insert(all.end(), batch, batch + count);
        }
        EXPECT_TRUE(done()) << sim::ToString(frame);
    }

    // Returns once the driver has handed everything the bridge sent before now to the
    // capture: the answer of an SDO read comes after it on the connection.
    void Settle() {
        CAN_SDORESULT result{};
        Read(6, 0x1000, 0, 4, result);
        ASSERT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    }
};

// The frames the simulator saw on its bus, from the first marker on, are the records of
// the capture: the others' frames as received, in bus order, with the bridge's time
// stamps; the host's (SDO request, NMT command, remote request) marked as sent, in the
// order written, each before the answer it brought; a bus error as its own kind.
TEST_F(CaptureTest, EveryFrameOfTheBusArrivesInOrderAndTheHostsOwnAreMarkedSent) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    Node(5).WriteUnsigned(0x1017, 0, 10);  // heartbeats between everything else
    ASSERT_EQ(Api().StartCapture(Loopback(), 0), TAVIKCAN_RESULT_SUCCESS);
    const std::int64_t before = NowMicros();
    const sim::CanFrame first = Frame(0x123, {0xAA});
    Sim().InjectFrame(first);
    // What the host writes from now on is captured after the marker, as on the bus.
    std::vector<TAVIKCAN_CAPTURE_RECORD> records;
    ReadUntil(records, first);
    Settle();
    ASSERT_EQ(Api().SetNodeState(5, TAVIKCAN_NMT_START), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8}, true));
    sim::CanFrame remote = Frame(0x285, {});
    remote.remote = true;
    remote.dlc = 4;
    Sim().InjectFrame(remote);
    CAN_PDO request{};
    request.cobId = 0x185;
    request.size = 2;
    ASSERT_EQ(Api().RequestPDO(request), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x124, {}));
    Sim().ReportErrorFrame(0x20);
    const sim::CanFrame last = Frame(0x125, {0xEE});
    Sim().InjectFrame(last);

    ReadUntil(records, last);
    const std::int64_t after = NowMicros();
    // The simulator's bus, split into the host's frames and everybody else's. The bus
    // takes the host's frames as they come over TCP, and by priority: they may follow
    // the last marker there.
    const auto fromHost = [](const sim::CanFrame& frame) {
        return frame.id == 0x000 || frame.id == 0x606 || (frame.id == 0x185 && frame.remote);
    };
    std::vector<sim::CanFrame> othersOnBus, hostsOnBus;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<sim::CanFrame> bus = BusFrames();
        const auto start = std::find(bus.begin(), bus.end(), first);
        hostsOnBus.clear();
        std::copy_if(start, bus.end(), std::back_inserter(hostsOnBus), fromHost);
        othersOnBus.clear();
        const auto end = std::find(start, bus.end(), last);
        if (end != bus.end())
            std::copy_if(start, end + 1, std::back_inserter(othersOnBus),
                         [&](const auto& f) { return !fromHost(f); });
        return hostsOnBus.size() == 3 && !othersOnBus.empty();
    }));

    // The capture started before the first marker: skip what came earlier.
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return SameFrame(r, first); });
    ASSERT_NE(record, records.end());
    std::vector<TAVIKCAN_CAPTURE_RECORD> received, sent;
    std::size_t busErrors = 0, sdoRequest = 0, sdoAnswer = 0;
    // ... and what came after the last one.
    const auto stop =
        std::find_if(record, records.end(), [&](const auto& r) { return SameFrame(r, last); });
    ASSERT_NE(stop, records.end());
    for (; record != stop + 1; ++record) {
        const auto& r = *record;
        const std::size_t at = static_cast<std::size_t>(record - records.begin());
        EXPECT_EQ(r.lostBefore, 0u);
        EXPECT_GE(r.timeMicros, before - 1'000'000) << Text(r);
        EXPECT_LE(r.timeMicros, after + 1'000'000) << Text(r);
        if (r.kind == TAVIKCAN_CAPTURE_BUS_ERROR) {
            ++busErrors;
            EXPECT_EQ(r.id, 0x20u);
            EXPECT_NE(r.flags & TAVIKCAN_CAPTURE_BRIDGE_TIME, 0u);
            continue;
        }
        const bool isSent = (r.flags & TAVIKCAN_CAPTURE_SENT) != 0;
        // The bridge stamps what it delivers; the host stamps what it writes.
        EXPECT_EQ((r.flags & TAVIKCAN_CAPTURE_BRIDGE_TIME) != 0, !isSent) << Text(r);
        (isSent ? sent : received).push_back(r);
        if (isSent && r.id == 0x606)
            sdoRequest = at;
        if (!isSent && r.id == 0x586)
            sdoAnswer = at;
    }
    EXPECT_EQ(busErrors, 1u);
    EXPECT_GT(sdoAnswer, sdoRequest) << "an answer never comes before its request";
    for (std::size_t i = 1; i < received.size(); ++i)
        EXPECT_GE(received[i].timeMicros, received[i - 1].timeMicros) << Text(received[i]);

    ASSERT_EQ(received.size(), othersOnBus.size());
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_TRUE(SameFrame(received[i], othersOnBus[i]))
            << i << ": " << Text(received[i]) << " vs " << sim::ToString(othersOnBus[i]);
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(hostsOnBus.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(SameFrame(sent[i], hostsOnBus[i])) << Text(sent[i]);
    EXPECT_EQ(sent[2].kind, TAVIKCAN_CAPTURE_REMOTE);
    EXPECT_EQ(sent[2].dlc, 2);
    const bool remoteReceived = std::any_of(received.begin(), received.end(), [](const auto& r) {
        return r.kind == TAVIKCAN_CAPTURE_REMOTE && r.id == 0x285 && r.dlc == 4;
    });
    EXPECT_TRUE(remoteReceived);
}

// A host that does not read loses the newest frames, never the oldest: the buffer keeps
// the first ones in order, the loss is counted, and the next record kept says how many
// went missing right before it.
TEST_F(CaptureTest, AFullBufferDropsTheNewestAndCountsThem) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().StartCapture(Loopback(), 16), TAVIKCAN_RESULT_SUCCESS);
    for (std::uint8_t i = 0; i < 40; ++i)
        Sim().InjectFrame(Frame(0x321, {i}));
    Settle();  // its request and answer are lost too: 42 frames for 16 places

    TAVIKCAN_CAPTURE_RECORD records[64];
    std::uint32_t count = 0;
    std::uint64_t lost = 0;
    ASSERT_EQ(Api().ReadCapture(Loopback(), records, 64, &count, &lost, 0),
              TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(count, 16u);
    EXPECT_EQ(lost, 26u);
    // The SDO request may come first: it is captured as it is written, while the frames
    // may still be on their way from the bridge. The frames kept are the first ones.
    std::uint8_t next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].lostBefore, 0u);
        if (records[i].id == 0x321) {
            EXPECT_EQ(records[i].data[0], next++);
        }
    }
    EXPECT_GE(next, 15);
    Sim().InjectFrame(Frame(0x322, {}));
    ASSERT_EQ(Api().ReadCapture(Loopback(), records, 64, &count, &lost, 20000),
              TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].id, 0x322u);
    EXPECT_EQ(records[0].lostBefore, 26u);
    EXPECT_EQ(lost, 26u);
}

// Without a capture nothing is kept, before a start and after a stop; the calls refuse
// what they cannot do.
TEST_F(CaptureTest, NothingIsCapturedWithoutACaptureAndBadCallsAreRefused) {
    TAVIKCAN_CAPTURE_RECORD records[4];
    std::uint32_t count = 7;
    std::uint64_t lost = 7;
    EXPECT_EQ(Api().StartCapture(Loopback(), 0), TAVIKCAN_RESULT_NOT_CONNECTED);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x321, {1}));
    Settle();
    EXPECT_EQ(Api().ReadCapture(Loopback(), records, 4, &count, &lost, 0), TAVIKCAN_RESULT_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Api().StopCapture(Loopback()), TAVIKCAN_RESULT_FAILED);

    const CAN_IPADDR other{{127, 0, 0, 2}};
    EXPECT_EQ(Api().StartCapture(other, 0), TAVIKCAN_RESULT_NOT_CONNECTED);
    EXPECT_EQ(Api().StartCapture(Loopback(), TAVIKCAN_MAX_CAPTURE_CAPACITY + 1),
              TAVIKCAN_RESULT_INVALID_ARGUMENT);
    ASSERT_EQ(Api().StartCapture(Loopback(), 8), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(Api().StartCapture(Loopback(), 8), TAVIKCAN_RESULT_FAILED) << "one at a time";
    struct Case {
        const char* what;
        TAVIKCAN_CAPTURE_RECORD* records;
        std::uint32_t capacity;
        std::uint32_t* count;
        std::uint64_t* lost;
        std::int32_t timeout;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"null records", nullptr, 4, &count, &lost, 0, TAVIKCAN_RESULT_INVALID_ARGUMENT},
        {"no room", records, 0, &count, &lost, 0, TAVIKCAN_RESULT_INVALID_ARGUMENT},
        {"null count", records, 4, nullptr, &lost, 0, TAVIKCAN_RESULT_INVALID_ARGUMENT},
        {"null lost", records, 4, &count, nullptr, 0, TAVIKCAN_RESULT_INVALID_ARGUMENT},
        {"negative time-out", records, 4, &count, &lost, -1, TAVIKCAN_RESULT_INVALID_ARGUMENT},
        {"nothing yet", records, 4, &count, &lost, 0, TAVIKCAN_RESULT_SUCCESS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Api().ReadCapture(Loopback(), c.records, c.capacity, c.count, c.lost, c.timeout),
                  c.expected)
            << c.what;
    }
    EXPECT_EQ(count, 0u) << "the frame before the start is not there";
    EXPECT_EQ(Api().ReadCapture(other, records, 4, &count, &lost, 0),
              TAVIKCAN_RESULT_NOT_CONNECTED);
    EXPECT_EQ(Api().StopCapture(other), TAVIKCAN_RESULT_NOT_CONNECTED);

    ASSERT_EQ(Api().StopCapture(Loopback()), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x321, {2}));
    Settle();
    EXPECT_EQ(Api().ReadCapture(Loopback(), records, 4, &count, &lost, 0), TAVIKCAN_RESULT_FAILED);
    ASSERT_EQ(Api().StartCapture(Loopback(), 8), TAVIKCAN_RESULT_SUCCESS) << "again after a stop";
    ASSERT_EQ(Api().ReadCapture(Loopback(), records, 4, &count, &lost, 0), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(count, 0u);
}

// The end of the connection ends a read that waits, long before its time-out: what was
// buffered comes first, then the reason, and a stop ends a waiting read as well.
TEST_F(CaptureTest, TheEndOfTheConnectionEndsAWaitingRead) {
    enum class End { kDisconnect, kConnectionLost, kStop };
    struct Case {
        const char* what;
        End end;
        std::int32_t reason;
    };
    const Case cases[] = {
        {"disconnect", End::kDisconnect, TAVIKCAN_RESULT_NOT_CONNECTED},
        {"connection lost", End::kConnectionLost, TAVIKCAN_RESULT_CONNECTION_LOST},
        {"stop", End::kStop, TAVIKCAN_RESULT_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
        ASSERT_EQ(Api().StartCapture(Loopback(), 0), TAVIKCAN_RESULT_SUCCESS);
        Sim().InjectFrame(Frame(0x321, {1}));
        std::vector<TAVIKCAN_CAPTURE_RECORD> first;
        ReadUntil(first, Frame(0x321, {1}));
        ASSERT_EQ(first.size(), 1u);

        auto blocked = std::async(std::launch::async, [this] {
            TAVIKCAN_CAPTURE_RECORD records[4];
            std::uint32_t count = 0;
            std::uint64_t lost = 0;
            return Api().ReadCapture(Loopback(), records, 4, &count, &lost, 600000);
        });
        // The read waits (nothing comes); ending the connection must end it.
        EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
        switch (c.end) {
            case End::kDisconnect:
                Api().Disconnect();
                break;
            case End::kConnectionLost:
                Sim().DropAllClients();
                break;
            case End::kStop:
                Api().StopCapture(Loopback());
                break;
        }
        ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(blocked.get(), c.reason);
        Api().StopCapture(Loopback());
        Api().Disconnect();
    }

    // Records buffered before the end are handed out before the end is told.
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().StartCapture(Loopback(), 0), TAVIKCAN_RESULT_SUCCESS);
    Sim().InjectFrame(Frame(0x321, {1}));
    Settle();
    ASSERT_EQ(Api().Disconnect(), TAVIKCAN_RESULT_SUCCESS);
    TAVIKCAN_CAPTURE_RECORD records[8];
    std::uint32_t count = 0;
    std::uint64_t lost = 0;
    ASSERT_EQ(Api().ReadCapture(Loopback(), records, 8, &count, &lost, 1000),
              TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(count, 3u) << "the frame, the SDO request and its answer";
    EXPECT_EQ(Api().ReadCapture(Loopback(), records, 8, &count, &lost, 1000),
              TAVIKCAN_RESULT_NOT_CONNECTED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Api().StartCapture(Loopback(), 0), TAVIKCAN_RESULT_NOT_CONNECTED);
}

}  // namespace
}  // namespace open_driver_test
