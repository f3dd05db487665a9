// How an SDO transfer waits for its node's answer: it reads the connection itself while it
// waits (the reader thread stays off it meanwhile), or, while another node's transfer
// reads, sleeps until that one hands its answer on. Answers that come at once, after a
// while and long after must all be taken, early and late ones at a steady pace too, while
// the bus carries other nodes' traffic and PDOs that must go where they belong; other
// calls that wait for the bridge (commands, node probes) are answered meanwhile, and the
// reader thread reads again once the transfer is done; a connection that drops while the
// transfer waits ends it at once, in every phase.
//
// Node 9 has no simulated node: the test plays it, answering each expedited upload
// request after the delay the case sets (the node's own slowness, on its own thread),
// and putting other nodes' frames on the bus before and amid that delay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kNode = 9;
constexpr std::uint32_t kPdoId = 0x1A0;
constexpr int kBurst = 3;

// The value node 9 answers for an object: something of the object, so that an answer
// for the wrong request shows.
std::array<std::uint8_t, 4> ValueOf(std::uint8_t indexLow, std::uint8_t subIndex) {
    return {indexLow, subIndex, static_cast<std::uint8_t>(indexLow ^ 0x5A), 0xA5};
}

// Answers node 9's expedited upload requests, each after the delay set last, or, while
// `dropInstead` is set, drops every client after that delay instead of answering. Before
// each answer, at the start and in the middle of the delay, it injects kBurst frames
// of each of: a PDO (numbered from 0 on), a frame on node 6's SDO channel (no
// transfer to node 6 is open) and a heartbeat of node 6.
class SlowNode {
  public:
    SlowNode(sim::Simulator& simulator, bool dropInstead)
        : simulator_(simulator), dropInstead_(dropInstead) {
        observer_ = simulator_.AddFrameObserver([this](const sim::CanFrame& frame) {
            if (frame.id != 0x600u + kNode || frame.data[0] != 0x40) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(frame.data);
            changed_.notify_all();
        });
        worker_ = std::thread([this] { Serve(); });
    }

    ~SlowNode() {
        simulator_.RemoveFrameObserver(observer_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        worker_.join();
    }

    void SetDelay(std::chrono::microseconds delay) { delay_.store(delay.count()); }
    void SetDropInstead(bool drop) { dropInstead_.store(drop); }

  private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (stopping_) {
                return;
            }
            const std::array<std::uint8_t, 8> request = requests_.front();
            requests_.pop_front();
            lock.unlock();
            const auto half = std::chrono::microseconds(delay_.load() / 2);
            InjectOtherTraffic();
            std::this_thread::sleep_for(half);
            InjectOtherTraffic();
            std::this_thread::sleep_for(half);
            if (dropInstead_.load()) {
                simulator_.DropAllClients();
            } else {
                sim::CanFrame answer;
                answer.id = 0x580u + kNode;
                answer.dlc = 8;
                answer.data = {0x43, request[1], request[2], request[3]};
                const auto value = ValueOf(request[1], request[3]);
                std::copy(value.begin(), value.end(), answer.data.begin() + 4);
                simulator_.InjectFrame(answer);
            }
            lock.lock();
        }
    }

    void InjectOtherTraffic() {
        for (int i = 0; i < kBurst; ++i) {
            sim::CanFrame pdo;
            pdo.id = kPdoId;
            pdo.dlc = 1;
            pdo.data[0] = pdoNumber_++;
            simulator_.InjectFrame(pdo);
            sim::CanFrame stray;
            stray.id = 0x586;
            stray.dlc = 8;
            stray.data = {0x43, 0x00, 0x20, 0x00, 0xEE, 0xEE, 0xEE, 0xEE};
            simulator_.InjectFrame(stray);
            sim::CanFrame heartbeat;
            heartbeat.id = 0x706;
            heartbeat.dlc = 1;
            heartbeat.data[0] = 0x05;
            simulator_.InjectFrame(heartbeat);
        }
    }

    sim::Simulator& simulator_;
    std::atomic<bool> dropInstead_;
    std::uint8_t pdoNumber_ = 0;  // worker thread only
    std::uint64_t observer_ = 0;
    std::atomic<std::int64_t> delay_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::array<std::uint8_t, 8>> requests_;
    bool stopping_ = false;
    std::thread worker_;
};

class OpenDriverSdoWait : public SimulatorTest {};

TEST_F(OpenDriverSdoWait, AnswersInAndPastTheSpinAreTakenWhileOtherTrafficFlows) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ASSERT_EQ(Api().SetPDOBufferSize(64), TAVIKCAN_RESULT_SUCCESS);
    CAN_PDO registered{};
    registered.cobId = kPdoId;
    ASSERT_EQ(Api().RegisterPDO(registered), TAVIKCAN_RESULT_SUCCESS);
    SlowNode node(Sim(), false);
    // Answers at once (often there before the transfer starts to wait), after a while and
    // long after, mixed, with other traffic before and amid each wait.
    const std::chrono::microseconds delays[] = {0us,  0us,     2000us, 0us,   50us,
                                                30ms, 10000us, 0us,    500us, 0us};
    std::uint8_t sub = 0;
    for (const auto delay : delays) {
        node.SetDelay(delay);
        std::uint8_t value[4] = {};
        CAN_SDORESULT result{};
        ASSERT_EQ(Api().SDORead(kNode, 0x2000, sub, value, 4, &result), TAVIKCAN_RESULT_SUCCESS)
            << delay.count() << " us";
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS) << delay.count() << " us";
        EXPECT_EQ(result.size, 4) << delay.count() << " us";
        const auto expected = ValueOf(0x00, sub);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), value)) << delay.count() << " us";
        ++sub;
    }
    // Every PDO that came while the transfers waited was buffered, in order: the last
    // ones went on the bus before the last answer.
    int taken = 0;
    CAN_PDO pdo{};
    while (Api().GetPDO(&pdo) == TAVIKCAN_RESULT_SUCCESS) {
        EXPECT_EQ(pdo.cobId, kPdoId);
        EXPECT_EQ(pdo.data[0], taken);
        ++taken;
    }
    EXPECT_EQ(taken, 2 * kBurst * static_cast<int>(std::size(delays)));
}

// Reads node 9's 0x2000:`sub` and checks the value; `what` names the case.
void ExpectRead(const EntryPoints& api, std::uint8_t sub, const std::string& what) {
    std::uint8_t value[4] = {};
    CAN_SDORESULT result{};
    ASSERT_EQ(api.SDORead(kNode, 0x2000, sub, value, 4, &result), TAVIKCAN_RESULT_SUCCESS) << what;
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS) << what;
    EXPECT_EQ(result.size, 4) << what;
    const auto expected = ValueOf(0x00, sub);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), value)) << what;
}

TEST_F(OpenDriverSdoWait, AnswersAtABusPaceAndOffItAreTaken) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    SlowNode node(Sim(), false);
    // A steady pace of a few hundred microseconds (a fast bus), then an answer far past
    // that, one at once, the pace again, one just past the pace, and slower answers
    // (a slow bus).
    struct Step {
        std::chrono::microseconds delay;
        int repeats;
    };
    const Step steps[] = {{400us, 10}, {5000us, 1}, {0us, 1},  {400us, 4},
                          {900us, 2},  {3000us, 3}, {400us, 3}};
    std::uint8_t sub = 0;
    for (const Step& step : steps) {
        node.SetDelay(step.delay);
        for (int i = 0; i < step.repeats; ++i) {
            ExpectRead(Api(), sub++, std::to_string(step.delay.count()) + " us");
        }
    }
}

TEST_F(OpenDriverSdoWait, OtherCallsAreAnsweredWhileATransferReadsAndTheReaderReadsAfterIt) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    CAN_PDO registered{};
    registered.cobId = kPdoId;
    ASSERT_EQ(Api().RegisterPDO(registered), TAVIKCAN_RESULT_SUCCESS);
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "0");
    // 4 KiB segmented, each frame 2 ms late: over two seconds of waits for answers.
    Sim().SetFrameDelay(std::chrono::milliseconds(2));
    Node(5).Write(0x2000, 0, std::vector<std::uint8_t>(4096, 0x3C));
    std::atomic<bool> done{false};
    CAN_SDORESULT result{};
    std::thread transfer([&] {
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(Api().SDORead(5, 0x2000, 0, buffer.data(), 4096, &result),
                  TAVIKCAN_RESULT_SUCCESS);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] {
        TAVIKCAN_SDO_PROGRESS progress{};
        return Api().GetSdoProgress(Loopback(), 5, &progress) == TAVIKCAN_RESULT_SUCCESS &&
               progress.active == 1 && progress.done > 0;
    }));
    // A command's reply, a probe's answer, a guarding reply and a PDO, all read by the
    // transfer while it waits for its own answers.
    std::uint8_t major = 0, minor = 0;
    EXPECT_EQ(Api().GetFirmwareVersion(&major, &minor), TAVIKCAN_RESULT_SUCCESS);
    std::uint8_t found = 0;
    EXPECT_EQ(Api().FindNode(6, &found), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(found, TAVIKCAN_FIND_NODE_FOUND);
    std::uint8_t state = 0;
    EXPECT_EQ(Api().GetNodeState(6, &state), TAVIKCAN_RESULT_SUCCESS);
    EXPECT_NE(state, TAVIKCAN_NODE_STATE_UNKNOWN);
    EXPECT_FALSE(done.load()) << "the transfer ended before the calls could overlap it";
    sim::CanFrame pdo;
    pdo.id = kPdoId;
    pdo.dlc = 1;
    Sim().InjectFrame(pdo);
    CAN_PDO taken{};
    EXPECT_TRUE(WaitUntil([&] { return Api().GetPDO(&taken) == TAVIKCAN_RESULT_SUCCESS; }));
    transfer.join();
    EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
    // With no transfer left, the reader thread reads: a PDO nobody waits for arrives.
    pdo.data[0] = 1;
    Sim().InjectFrame(pdo);
    EXPECT_TRUE(WaitUntil([&] { return Api().GetPDO(&taken) == TAVIKCAN_RESULT_SUCCESS; }));
    EXPECT_EQ(taken.data[0], 1);
}

TEST_F(OpenDriverSdoWait, ConnectionLossWhileAwakeAtABusPaceEndsTheTransferAtOnce) {
    SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "5000");
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    SlowNode node(Sim(), false);
    node.SetDelay(400us);
    for (std::uint8_t sub = 0; sub < 10; ++sub) {
        ExpectRead(Api(), sub, "pace");
    }
    // After a pace of answers a few hundred microseconds apart, the connection goes while
    // the transfer waits for the next one.
    node.SetDelay(200us);
    node.SetDropInstead(true);
    std::atomic<std::int32_t> outcome{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::uint8_t value[4] = {};
        CAN_SDORESULT result{};
        outcome = Api().SDORead(kNode, 0x2000, 0, value, 4, &result);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 3000ms));
    reader.join();
    EXPECT_EQ(outcome.load(), TAVIKCAN_RESULT_CONNECTION_LOST);
}

TEST_F(OpenDriverSdoWait, ConnectionLossWhileATransferWaitsEndsItAtOnce) {
    SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "5000");
    SlowNode node(Sim(), true);
    // At once (the transfer has just begun to wait) and later.
    for (const auto delay : {0us, 2000us, 0us, 20000us}) {
        ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS) << delay.count() << " us";
        node.SetDelay(delay);
        std::atomic<std::int32_t> outcome{0};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::uint8_t value[4] = {};
            CAN_SDORESULT result{};
            outcome = Api().SDORead(kNode, 0x2000, 0, value, 4, &result);
            done = true;
        });
        // Well before the SDO time-out: the transfer sees the connection go.
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 3000ms)) << delay.count() << " us";
        reader.join();
        EXPECT_EQ(outcome.load(), TAVIKCAN_RESULT_CONNECTION_LOST) << delay.count() << " us";
    }
}

}  // namespace
}  // namespace open_driver_test
