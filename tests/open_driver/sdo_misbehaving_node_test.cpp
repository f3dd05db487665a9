// SDO transfers against a node that keeps answering without letting the transfer move
// on. The node is played by the test: node 9 has no simulated node, so a frame observer
// sees the driver's requests to it and answers them by injecting frames.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "sim_fixture.h"

namespace open_driver_test {
namespace {

using SdoData = std::array<std::uint8_t, 8>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kNode = 9;
constexpr std::uint16_t kIndex = 0x2000;
constexpr std::chrono::milliseconds kSdoTimeout{300};  // the fixture's
// On the code before the fix these calls never returned; the deadline turns that into
// a failure.
constexpr std::chrono::seconds kDeadline{30};

// What the node sends back to one request: some frames at once, then, optionally, one
// frame again and again (faster than the SDO time-out) until the driver aborts.
struct Reply {
    std::vector<SdoData> frames;
    std::optional<SdoData> repeat;
};
using Script = std::function<Reply(const SdoData& request)>;

// A node that answers the driver's requests to node 9 as `script` says, and records
// them. The observer runs on the simulator's bus thread and the repeater on its own
// thread; both inject without holding the node's lock.
class ScriptedNode {
  public:
    ScriptedNode(sim::Simulator& simulator, Script script)
        : simulator_(simulator), state_(std::make_shared<State>()) {
        state_->script = std::move(script);
        observer_ = simulator_.AddFrameObserver(
            [state = state_, sim = &simulator_](const sim::CanFrame& frame) {
                if (frame.id != 0x600u + kNode) {
                    return;
                }
                Reply reply;
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->requests.push_back(frame.data);
                    if (frame.data[0] == 0x80) {
                        state->aborted = true;
                        state->repeat.reset();
                        state->changed.notify_all();
                        return;
                    }
                    if (state->silent) {
                        return;
                    }
                    reply = state->script(frame.data);
                    if (reply.repeat) {
                        state->repeat = reply.repeat;
                        state->changed.notify_all();
                    }
                }
                for (const SdoData& data : reply.frames) {
                    sim->InjectFrame(Answer(data));
                }
            });
        repeater_ = std::thread([this] { Repeat(); });
    }

    ~ScriptedNode() {
        simulator_.RemoveFrameObserver(observer_);
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stopping = true;
            state_->changed.notify_all();
        }
        repeater_.join();
    }

    ScriptedNode(const ScriptedNode&) = delete;
    ScriptedNode& operator=(const ScriptedNode&) = delete;

    // Stops answering, so that a transfer the driver does not end on its own ends by
    // its time-out.
    void Silence() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->silent = true;
        state_->repeat.reset();
    }

    std::vector<SdoData> Requests() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->requests;
    }

    static sim::CanFrame Answer(const SdoData& data) {
        sim::CanFrame frame;
        frame.id = 0x580u + kNode;
        frame.dlc = 8;
        frame.data = data;
        return frame;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Script script;
        std::vector<SdoData> requests;
        std::optional<SdoData> repeat;
        bool aborted = false;
        bool silent = false;
        bool stopping = false;
    };

    // The node's pace while it repeats: well below the SDO time-out, so that no wait of
    // the driver ever runs out.
    static constexpr std::chrono::milliseconds kRepeatInterval{2};

    void Repeat() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        for (;;) {
            state_->changed.wait(lock, [&] { return state_->stopping || state_->repeat; });
            if (state_->stopping) {
                return;
            }
            const SdoData data = *state_->repeat;
            lock.unlock();
            try {
                simulator_.InjectFrame(Answer(data));
            } catch (const sim::SimulatorError&) {
                // The bus queue is full: this repeat is lost, as on a real bus.
            }
            lock.lock();
            state_->changed.wait_for(lock, kRepeatInterval, [&] { return state_->stopping; });
        }
    }

    sim::Simulator& simulator_;
    std::shared_ptr<State> state_;
    std::uint64_t observer_ = 0;
    std::thread repeater_;
};

SdoData Frame(std::initializer_list<std::uint8_t> bytes) {
    SdoData data{};
    std::copy(bytes.begin(), bytes.end(), data.begin());
    return data;
}

// An answer of the node that names `index`, sub-index 0.
SdoData Naming(std::uint8_t command, std::uint16_t index, std::uint32_t value = 0) {
    return Frame({command, static_cast<std::uint8_t>(index & 0xFF),
                  static_cast<std::uint8_t>(index >> 8), 0, static_cast<std::uint8_t>(value),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 24)});
}

constexpr std::uint32_t kObjectSize = 100;
constexpr std::uint8_t kObjectSegments = (kObjectSize + 6) / 7;  // 15: one sub-block

// ---- The misbehaving nodes ----------------------------------------------------------

// Block upload: the initiate is answered properly, then every sub-block the driver asks
// for (0xA3 start, 0xA2 acknowledgement) consists of `subBlock`.
Script BlockUploadAnswering(std::vector<SdoData> subBlock) {
    return [subBlock](const SdoData& request) -> Reply {
        if (request[0] == 0xA4) {
            return {{Naming(0xC6, kIndex, kObjectSize)}, {}};
        }
        if (request[0] == 0xA3 || request[0] == 0xA2) {
            return {subBlock, {}};
        }
        return {};
    };
}

// Block upload whose first sub-block never ends: segment 2 (not the last) again and
// again.
Reply EndlessSubBlock(const SdoData& request) {
    if (request[0] == 0xA4) {
        return {{Naming(0xC6, kIndex, kObjectSize)}, {}};
    }
    if (request[0] == 0xA3) {
        return {{}, Frame({0x02, 1, 2, 3, 4, 5, 6, 7})};
    }
    return {};
}

// Block download: every sub-block is acknowledged with 0 segments received.
Reply AcknowledgesNothing(const SdoData& request) {
    if (request[0] == 0xC6) {
        return {{Naming(0xA4, kIndex, 127)}, {}};
    }
    if (request[0] == (0x80 | kObjectSegments)) {  // the last segment: the sub-block ends
        return {{Frame({0xA2, 0, 127})}, {}};
    }
    return {};
}

// Segmented upload: each segment carries no data and is not the last.
Reply EmptySegments(const SdoData& request) {
    if (request[0] == 0x40) {
        return {{Naming(0x41, kIndex, kObjectSize)}, {}};
    }
    if ((request[0] & 0xEF) == 0x60) {
        const auto toggle = static_cast<std::uint8_t>(request[0] & 0x10);
        return {{Frame({static_cast<std::uint8_t>(toggle | 7 << 1)})}, {}};
    }
    return {};
}

// The initiate is answered, again and again, for another object (0x2001): answers an
// earlier transfer might have left, except that they never stop.
Script AnswersAnotherObject(std::uint8_t initiate, SdoData answer) {
    return [initiate, answer](const SdoData& request) -> Reply {
        if (request[0] == initiate) {
            return {{}, answer};
        }
        return {};
    };
}

// ---- The cases -----------------------------------------------------------------------

struct Case {
    const char* name;
    bool upload;
    const char* blockMinimum;
    Script script;
    std::int32_t resultCode;
    std::uint32_t abortCode;
    // Requests of the driver that start a round (mask, value) and how many went out
    // before the driver gave up.
    std::uint8_t roundMask;
    std::uint8_t roundValue;
    int rounds;
    // The bound the README states for this transfer, in SDO time-outs.
    int boundInTimeouts;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// The README's bounds for a 100-byte object (15 segments) and a 100-byte buffer.
constexpr int kSegmentedUploadBound = 2 + 4 * (kObjectSize + 1);
constexpr int kBlockDownloadBound = 3 + 4 * kObjectSegments;
constexpr int kBlockUploadBound = 3 + 4 * 254 * (kObjectSegments + 2);
constexpr int kInitiateBound = 2;

const Case kCases[] = {
    {"BlockUploadEndFrames", true, "1", BlockUploadAnswering({Frame({0xC1, 0x12, 0x34})}),
     TAVIKCAN_RESULT_PROTOCOL_ERROR, 0x05040003u, 0xFF, 0xA2, TAVIKCAN_SDO_STALL_LIMIT - 1,
     kBlockUploadBound},
    {"BlockUploadOutOfOrderSegments", true, "1",
     BlockUploadAnswering({Frame({0x02, 1}), Frame({0x03, 2}), Frame({0x84, 3})}),
     TAVIKCAN_RESULT_PROTOCOL_ERROR, 0x05040003u, 0xFF, 0xA2, TAVIKCAN_SDO_STALL_LIMIT - 1,
     kBlockUploadBound},
    {"BlockUploadSubBlockWithoutEnd", true, "1", EndlessSubBlock, TAVIKCAN_RESULT_PROTOCOL_ERROR,
     0x05040003u, 0xFF, 0xA2, 0, kBlockUploadBound},
    {"BlockDownloadAcknowledgedWithZeroSegments", false, "1", AcknowledgesNothing,
     TAVIKCAN_RESULT_PROTOCOL_ERROR, TAVIKCAN_SDO_ABORT_TIMEOUT, 0xFF, 0x01,
     TAVIKCAN_SDO_STALL_LIMIT, kBlockDownloadBound},
    {"SegmentedUploadEmptySegments", true, "0", EmptySegments, TAVIKCAN_RESULT_PROTOCOL_ERROR,
     TAVIKCAN_SDO_ABORT_TIMEOUT, 0xEF, 0x60, TAVIKCAN_SDO_STALL_LIMIT, kSegmentedUploadBound},
    {"SegmentedDownloadAnsweredForAnotherObject", false, "0",
     AnswersAnotherObject(0x21, Naming(0x60, kIndex + 1)), TAVIKCAN_RESULT_TIMEOUT,
     TAVIKCAN_SDO_ABORT_TIMEOUT, 0xFF, 0x21, 1, kInitiateBound},
    {"ExpeditedUploadAnsweredForAnotherObject", true, "0",
     AnswersAnotherObject(0x40, Naming(0x43, kIndex + 1, 0x04030201)), TAVIKCAN_RESULT_TIMEOUT,
     TAVIKCAN_SDO_ABORT_TIMEOUT, 0xFF, 0x40, 1, kInitiateBound},
};

class OpenDriverMisbehavingNode : public SimulatorTest, public testing::WithParamInterface<Case> {};

TEST_P(OpenDriverMisbehavingNode, TransferEndsWithAnAbortToTheNodeWithinItsBound) {
    const Case& c = GetParam();
    SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", c.blockMinimum);
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    ScriptedNode node(Sim(), c.script);

    std::vector<std::uint8_t> buffer(kObjectSize, 0x5A);
    CAN_SDORESULT result{};
    const auto started = Clock::now();
    auto call = std::async(std::launch::async, [&] {
        return c.upload ? Api().SDORead(kNode, kIndex, 0, buffer.data(), kObjectSize, &result)
                        : Api().SDOWrite(kNode, kIndex, 0, buffer.data(), kObjectSize, &result);
    });
    const bool returned = call.wait_for(kDeadline) == std::future_status::ready;
    const auto elapsed = Clock::now() - started;
    if (!returned) {
        node.Silence();  // lets the call end by its time-out, so that it can be joined
    }
    const std::int32_t outcome = call.get();
    ASSERT_TRUE(returned) << "the transfer was still busy after " << kDeadline.count() << " s";

    EXPECT_EQ(outcome, TAVIKCAN_RESULT_SUCCESS);
    EXPECT_EQ(result.resultCode, c.resultCode);
    EXPECT_EQ(result.abortCode, c.abortCode);
    EXPECT_EQ(result.size, 0);
    EXPECT_LE(elapsed, c.boundInTimeouts * kSdoTimeout + std::chrono::seconds(1))
        << "beyond the README's bound (plus time for handing frames to the bridge)";

    // The node was told: the driver's last frame to it is the abort, naming the object.
    ASSERT_TRUE(WaitUntil([&] {
        auto requests = node.Requests();
        return !requests.empty() && requests.back()[0] == 0x80;
    }));
    const auto requests = node.Requests();
    EXPECT_EQ(requests.back(), Naming(0x80, kIndex, c.abortCode));
    int rounds = 0;
    for (const SdoData& request : requests) {
        rounds += (request[0] & c.roundMask) == c.roundValue ? 1 : 0;
    }
    EXPECT_EQ(rounds, c.rounds);

    // The driver stays usable for the next transfer.
    CAN_SDORESULT next{};
    Read(5, 0x1000, 0, 4, next);
    EXPECT_EQ(next.resultCode, TAVIKCAN_RESULT_SUCCESS);
}

// Stalls below the limit are what a lossy bus causes: the transfer rides them out, and
// progress starts the count afresh.
TEST_F(OpenDriverMisbehavingNode, StallsBelowTheLimitDoNotEndTheTransfer) {
    ASSERT_EQ(Connect(), TAVIKCAN_RESULT_SUCCESS);
    const int below = TAVIKCAN_SDO_STALL_LIMIT - 1;

    // Segmented read of 14 bytes: `below` empty segments before each of the two real
    // ones, more empty segments in all than the limit.
    {
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "0");
        ScriptedNode node(Sim(), [segment = 0, below](const SdoData& request) mutable -> Reply {
            if (request[0] == 0x40) {
                return {{Naming(0x41, kIndex, 14)}, {}};
            }
            if ((request[0] & 0xEF) != 0x60) {
                return {};
            }
            const auto toggle = static_cast<std::uint8_t>(request[0] & 0x10);
            const int n = segment++;
            if (n % (below + 1) != below) {
                return {{Frame({static_cast<std::uint8_t>(toggle | 7 << 1)})}, {}};
            }
            const bool last = n / (below + 1) == 1;
            const std::uint8_t first = last ? 'H' : 'A';
            SdoData data = Frame({static_cast<std::uint8_t>(toggle | (last ? 1 : 0))});
            for (std::uint8_t i = 0; i < 7; ++i) {
                data[1 + i] = static_cast<std::uint8_t>(first + i);
            }
            return {{data}, {}};
        });
        CAN_SDORESULT result{};
        auto value = Read(kNode, kIndex, 0, 100, result);
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(std::string(value.begin(), value.end()), "ABCDEFGHIJKLMN");
    }

    // Block write: `below` sub-blocks acknowledged with 0 segments, then the whole one.
    {
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "1");
        ScriptedNode node(Sim(), [subBlocks = 0, below](const SdoData& request) mutable -> Reply {
            if (request[0] == 0xC6) {
                return {{Naming(0xA4, kIndex, 127)}, {}};
            }
            if (request[0] == (0x80 | kObjectSegments)) {
                const bool received = subBlocks++ == below;
                return {{Frame({0xA2, received ? kObjectSegments : std::uint8_t{0}, 127})}, {}};
            }
            if ((request[0] & 0xE3) == 0xC1) {  // end of the transfer
                return {{Frame({0xA1})}, {}};
            }
            return {};
        });
        CAN_SDORESULT result = Write(kNode, kIndex, 0, std::vector<std::uint8_t>(kObjectSize, 7));
        EXPECT_EQ(result.resultCode, TAVIKCAN_RESULT_SUCCESS);
        EXPECT_EQ(result.size, static_cast<std::int32_t>(kObjectSize));
        const auto requests = node.Requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const SdoData& r) { return r[0] == 0x01; }),
                  below + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDriverMisbehavingNode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace open_driver_test
