// The attempt loop of SDO transfers: how many attempts SdoRetryCount allows, the
// Error-level retry lines, and which result the host and the error end up with.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "sdo_fixture.h"

namespace {

using namespace tavikcan_test;
using Interop::ByteArray;
using Interop::TavikCanInteropException;
using Interop::TavikCanInteropSdoException;
using Interop::TavikCanSdoResult;
using Logging::LogLevel;

// A Driver failure is a negative return value from the driver entry. A Node failure is a call that
// completes but brings back a ResultCode other than 1. The two end in different exception types,
// and only the second leaves a result on the host.
enum class Failure { Driver, Node };

void PrintTo(Failure failure, std::ostream* os) {
    *os << (failure == Failure::Driver ? "driver error" : "node refusal");
}

// Attempt k fails with driver result -10-k, or with result code 100+k and an abort
// code with the top bit set, so every line and error tells which attempt it belongs to.
constexpr std::int32_t DriverResult(int attempt) {
    // Attempts count from 1, so the first three driver failures are -11, -12 and -13. The value
    // must stay negative to be taken as a driver error.
    return -10 - attempt;
}
constexpr std::int32_t NodeResult(int attempt) {
    // Gives 101, 102 and so on. It must never be 1, the ResultCode that ends the loop as a
    // success.
    return 100 + attempt;
}
constexpr std::uint32_t NodeAbort(int attempt) {
    // Attempt 1 gives 0x80000001, which a retry line has to show as 2147483649. Formatted as a
    // signed number it would come out negative and the comparison would fail.
    return 0x80000000u + static_cast<std::uint32_t>(attempt);
}

// Has to run before the transfer, because each driver call takes the next queued entry. For node
// refusals no driver result is queued, so the call itself succeeds and the response decides the
// outcome.
void ScriptFailures(const SdoDirection& direction, Failure failure, int attempts) {
    if (failure == Failure::Driver) {
        std::vector<std::int32_t> results;
        for (int k = 1; k <= attempts; ++k) {
            results.push_back(DriverResult(k));
        }
        fake_driver::QueueResults(direction.entry, results);
    } else {
        std::vector<fake_driver::SdoResponse> responses;
        for (int k = 1; k <= attempts; ++k) {
            responses.push_back(Response(NodeResult(k), 0, {}, NodeAbort(k)));
        }
        direction.queueResponses(responses);
    }
}

// Builds the Error line expected after the given failed attempt. The two forms differ in more than
// their codes: the node form has a comma and a space before the line break, the driver form has
// none. A second failed write in the driver ends in "error code -12", the break, then "Retrying
// sdo write, retry count 2."
std::string RetryLine(const SdoDirection& direction, Failure failure, int attempt) {
    const std::string tail = std::string(kNewLine) + "Retrying sdo " + direction.type +
                             ", retry count " + std::to_string(attempt) + ".";
    if (failure == Failure::Driver) {
        return direction.DriverErrorMessage(DriverResult(attempt)) + ", error code " +
               std::to_string(DriverResult(attempt)) + tail;
    }
    return direction.SdoErrorMessage() + ", ResultCode:" + std::to_string(NodeResult(attempt)) +
           ", AbortCode:" + std::to_string(NodeAbort(attempt)) + ", " + tail;
}

class SdoAttemptTable
    : public ::testing::TestWithParam<std::tuple<SdoDirection, std::int32_t, Failure>> {
  protected:
    // Each case gets its own interface, so a retry count set by one cannot leak into the next.
    void SetUp() override { can = LoadedSdoInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

TEST_P(SdoAttemptTable, EveryAttemptFails) {
    const auto& [direction, retryCount, failure] = GetParam();
    // The count is the total number of attempts, not of extra ones: 3 allows three calls. Values
    // below 1 still allow one, so -1, 0 and 1 behave alike.
    const int attempts = std::max(1, retryCount);
    can->SdoRetryCount(retryCount);
    // With count 2 the driver queue holds -11, -12 and -13. A loop that ran once too often would
    // report -13 instead of the expected -12, so the error shows the overrun as well as the call
    // count.
    ScriptFailures(direction, failure, attempts + 1);  // one more than may be used
    LogCapture capture(LogLevel::Error);
    // Four data bytes for a BufferSize of 4 satisfy the write, which needs that many. A read this
    // small does not need the array.
    const auto sdo = MakeSdo(4, ByteArray{1, 2, 3, 4});

    if (failure == Failure::Driver) {
        try {
            direction.Run(*can, sdo);
            FAIL() << "no error";
        } catch (const TavikCanInteropException& e) {
            EXPECT_EQ(e.Message(), direction.DriverErrorMessage(DriverResult(attempts)));
            EXPECT_EQ(e.ErrorCode(), DriverResult(attempts));
        }
        EXPECT_EQ(sdo->Result(), nullptr);  // no attempt was completed by the driver
    } else {
        try {
            direction.Run(*can, sdo);
            FAIL() << "no error";
        } catch (const TavikCanInteropSdoException& e) {
            EXPECT_EQ(e.Message(), direction.SdoErrorMessage());
            ASSERT_NE(e.Result(), nullptr);
            EXPECT_EQ(e.Result(), sdo->Result());  // the very same object
            EXPECT_EQ(e.Result()->ResultCode(), NodeResult(attempts));
            EXPECT_EQ(e.Result()->AbortCode(), NodeAbort(attempts));
        }
    }
    EXPECT_EQ(fake_driver::CallCount(direction.entry), static_cast<std::size_t>(attempts));
    std::vector<std::string> expected;
    // The last failure is thrown, not logged, so the loop stops one short: count 3 expects lines
    // for attempts 1 and 2, and counts up to 1 expect none.
    for (int k = 1; k < attempts; ++k) {
        expected.push_back(RetryLine(direction, failure, k));
    }
    EXPECT_EQ(capture.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    RetryCounts, SdoAttemptTable,
    ::testing::Combine(::testing::Values(kRead, kWrite), ::testing::Values(-1, 0, 1, 2, 3),
                       ::testing::Values(Failure::Driver, Failure::Node)),
    [](const auto& info) {
        // Test names may not contain a minus sign, so -1 is spelled out, as in
        // "read_countMinus1_driver".
        const std::int32_t count = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).type) + "_count" +
               (count < 0 ? "Minus" + std::to_string(-count) : std::to_string(count)) +
               (std::get<2>(info.param) == Failure::Driver ? "_driver" : "_node");
    });

class SdoRetry : public ::testing::TestWithParam<SdoDirection> {
  protected:
    void SetUp() override { can = LoadedSdoInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

TEST_P(SdoRetry, LaterSuccessEndsTheLoopWithoutError) {
    const SdoDirection& direction = GetParam();
    can->SdoRetryCount(5);
    fake_driver::QueueResults(direction.entry, {-4});
    // Each call uses up one response, even when the driver result is an error. Response(0)
    // therefore goes with the -4 call and is never seen, the refusal with code 9 belongs to call
    // 2, and the success to call 3.
    direction.queueResponses({Response(0), Response(9, 0, {}, 0x06020000), Response(1, 2, {7, 8})});
    LogCapture capture(LogLevel::Trace);
    const auto sdo = MakeSdo(2, ByteArray{7, 8});
    direction.Run(*can, sdo);

    EXPECT_EQ(fake_driver::CallCount(direction.entry), 3u);
    ASSERT_NE(sdo->Result(), nullptr);
    EXPECT_EQ(sdo->Result()->ResultCode(), 1);
    EXPECT_EQ(sdo->Result()->Size(), 2);
    EXPECT_EQ(capture.Lines(LogLevel::Error),
              (std::vector<std::string>{
                  direction.DriverErrorMessage(-4) + ", error code -4" + kNewLine +
                      "Retrying sdo " + direction.type + ", retry count 1.",
                  direction.SdoErrorMessage() + ", ResultCode:9, AbortCode:100794368, " + kNewLine +
                      "Retrying sdo " + direction.type + ", retry count 2."}));
    // The single Trace line is the success line; the two failed attempts add none.
    EXPECT_EQ(capture.Lines(LogLevel::Trace).size(), 1u);
}

TEST_P(SdoRetry, CountIsReadAnewAfterEachFailedAttempt) {
    const SdoDirection& direction = GetParam();
    struct Case {
        std::int32_t before, changedTo;
        std::size_t calls;
    };
    // In the first case attempt 1 fails with 1 < 3, the retry line lowers the count to 1, and
    // attempt 2 runs but is the last: two calls. In the second, the count rises from 2 to 4 after
    // attempt 1, so attempts 2 and 3 are retried too: four calls.
    for (const Case& c : {Case{3, 1, 2}, Case{2, 4, 4}}) {
        fake_driver::Reset();
        // A default result fails every call, however many the changed count allows.
        fake_driver::SetDefaultResult(direction.entry, -2);
        can->SdoRetryCount(c.before);
        LogCapture capture(LogLevel::Error);
        // The first retry line changes the count while the transfer is under way.
        Logging::LogManager::SetSink(
            [&](const Logging::LogEvent&) { can->SdoRetryCount(c.changedTo); });
        EXPECT_THROW(direction.Run(*can, MakeSdo(0)), TavikCanInteropException);
        EXPECT_EQ(fake_driver::CallCount(direction.entry), c.calls)
            << "count " << c.before << " changed to " << c.changedTo;
    }
}

TEST_P(SdoRetry, EachCompletedAttemptGetsANewResult) {
    const SdoDirection& direction = GetParam();
    auto earlier = std::make_shared<TavikCanSdoResult>();
    earlier->ResultCode(42);
    const auto sdo = MakeSdo(0, ByteArray{});
    sdo->Result(earlier);

    // Attempt 1 is refused by the node, attempt 2 fails in the driver: the host keeps
    // attempt 1's result, and the object it held before is left as it was.
    direction.queueResponses({Response(7, 0, {}, 0x08000020)});
    // The 1 lets the first call complete, so response 7 reaches the host. The retry count is not
    // set here: the test relies on the fixture's interface giving up after the second attempt.
    fake_driver::QueueResults(direction.entry, {1, -5});
    EXPECT_THROW(direction.Run(*can, sdo), TavikCanInteropException);
    ASSERT_NE(sdo->Result(), nullptr);
    EXPECT_NE(sdo->Result(), earlier);
    EXPECT_EQ(sdo->Result()->ResultCode(), 7);
    EXPECT_EQ(sdo->Result()->AbortCode(), 0x08000020u);
    EXPECT_EQ(earlier->ResultCode(), 42);

    // A success fills a new object from the record, abort code included.
    const auto refused = sdo->Result();
    direction.queueResponses({Response(1, 0, {}, 0x1234)});
    direction.Run(*can, sdo);
    EXPECT_NE(sdo->Result(), refused);
    EXPECT_EQ(refused->ResultCode(), 7);
    EXPECT_EQ(sdo->Result()->ResultCode(), 1);
    EXPECT_EQ(sdo->Result()->AbortCode(), 0x1234u);
}

TEST_P(SdoRetry, NothingIsLoggedWithLoggingOff) {
    const SdoDirection& direction = GetParam();
    LogCapture capture(LogLevel::Off);
    // Three failures would normally give two retry lines. Switching logging off must drop the
    // lines without changing the number of attempts.
    fake_driver::SetDefaultResult(direction.entry, -3);
    can->SdoRetryCount(3);
    EXPECT_THROW(direction.Run(*can, MakeSdo(0)), TavikCanInteropException);
    EXPECT_EQ(fake_driver::CallCount(direction.entry), 3u);
    EXPECT_TRUE(capture.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Directions, SdoRetry, ::testing::Values(kRead, kWrite), DirectionName);

// The texts are written out in full, not built with RetryLine, so a changed message helper cannot
// hide a changed line.
TEST(SdoRetryLines, LetterForLetter) {
    const auto can = LoadedSdoInterface();
    LogCapture capture(LogLevel::Error);
    fake_driver::QueueResults(fake_driver::Entry::SDORead, {-3, 1});
    can->SdoRead(MakeSdo(1));
    // ResultCode 0 counts as a refusal, and the highest abort code must print unsigned, as
    // 4294967295.
    fake_driver::QueueSdoWriteResponses({Response(0, 0, {}, 0xFFFFFFFF), Response(1)});
    can->SdoWrite(MakeSdo(1, ByteArray{5}));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{
                  std::string("TavikCanInterface->Api error on Sdo read at 1F, [2A0, 1FF]: -3, "
                              "error code -3") +
                      kNewLine + "Retrying sdo read, retry count 1.",
                  std::string("SDO write error at 1F, [2A0, 1FF], ResultCode:0, "
                              "AbortCode:4294967295, ") +
                      kNewLine + "Retrying sdo write, retry count 1."}));
}

}  // namespace
