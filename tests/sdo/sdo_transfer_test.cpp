// SDO transfers through the fake driver: arguments, the buffer the driver receives,
// how Data is replaced, the success line and the stopwatches.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "comma_locale.h"
#include "sdo_fixture.h"
#include "sdo_test_access.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::ByteArray;
using Access = Interop::TavikCanInterfaceTestAccess;
using Logging::LogLevel;

// Fills the array with 1, 2, 3 and so on, wrapping from 255 to 0 because the counter is a byte.
// Neighbouring bytes always differ, so a shifted or cut-off copy shows up in a comparison.
ByteArray Pattern(std::size_t length) {
    ByteArray data(length);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    return data;
}

class SdoTransfer : public ::testing::Test {
  protected:
    void SetUp() override { can = LoadedSdoInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

class SdoBothDirections : public ::testing::TestWithParam<SdoDirection> {
  protected:
    void SetUp() override { can = LoadedSdoInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

// ---- Arguments ------------------------------------------------------------------------

TEST_P(SdoBothDirections, GuardComesBeforeTheNullCheck) {
    // Both calls pass a null sdo on purpose. If the argument were checked first, they would end in
    // ArgumentNullException instead of reporting the state of the interface.
    const SdoDirection& direction = GetParam();
    Interop::TavikCanInterface unloaded;
    try {
        direction.Run(unloaded, nullptr);
        FAIL() << "no error";
    } catch (const Interop::InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), std::string("TavikCanOpen DLL handle is invalid, call to method [") +
                                   direction.guardName + "] not allowed.");
    }
    // Once disposed, the interface reports a different exception type than one that was never
    // loaded, and that check also comes before the null check.
    can->Dispose();
    EXPECT_THROW(direction.Run(*can, nullptr), Interop::ObjectDisposedException);
}

TEST_P(SdoBothDirections, RefusesBadArgumentsBeforeTheDriver) {
    const SdoDirection& direction = GetParam();
    try {
        direction.Run(*can, nullptr);
        FAIL() << "no error";
    } catch (const Interop::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "sdo");
    }
    try {
        // The four data bytes rule out a missing array as the cause, leaving only the negative
        // BufferSize to be refused.
        direction.Run(*can, MakeSdo(-1, ByteArray(4)));
        FAIL() << "no error";
    } catch (const Interop::ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.ParamName(), "sdo");
        EXPECT_NE(e.Message().find("BufferSize"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(fake_driver::CallCount(direction.entry), 0u);
}

TEST(SdoArguments, DataMustHoldWhatTheDriverReadsOrWrites) {
    const auto can = LoadedSdoInterface();
    struct Case {
        const SdoDirection& direction;
        std::int32_t bufferSize;
        ByteArray data;
    };
    // A write needs at least BufferSize bytes at every size. A read needs them only from 1024 up,
    // where the driver fills the caller's array directly. The 1023 and 4095 byte arrays are one
    // byte short, and an absent array is listed apart from one of length zero.
    const Case refused[] = {
        {kWrite, 4, ByteArray()},   {kWrite, 4, ByteArray(3)},      {kWrite, 1, ByteArray(0)},
        {kRead, 1024, ByteArray()}, {kRead, 1024, ByteArray(1023)}, {kRead, 4096, ByteArray(4095)},
    };
    for (const Case& c : refused) {
        try {
            c.direction.Run(*can, MakeSdo(c.bufferSize, c.data));
            // Records the failure and goes on, where FAIL would leave the test and skip the
            // remaining cases.
            ADD_FAILURE() << c.direction.type << " " << c.bufferSize << " accepted";
        } catch (const Interop::ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), "sdo");
            EXPECT_NE(e.Message().find("BufferSize"), std::string::npos) << e.Message();
        }
    }
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);

    // What the driver neither reads nor writes may be absent.
    can->SdoWrite(MakeSdo(0));
    // 1023 is the largest read that works without an array, since below 1024 the call brings its
    // own buffer.
    can->SdoRead(MakeSdo(1023));
    EXPECT_EQ(fake_driver::GetCall(Entry::SDOWrite, 0).capacity, 0);
    EXPECT_EQ(fake_driver::GetCall(Entry::SDORead, 0).capacity, 1023);
}

// ---- What the driver receives ---------------------------------------------------------

TEST_P(SdoBothDirections, DriverGetsTheLowEightBitsOfTheSubIndex) {
    const SdoDirection& direction = GetParam();
    // The sub-index is 1FF in the log lines, but its low eight bits are FF. With a BufferSize of 0
    // no data follows, so the comparison covers the header alone.
    direction.Run(*can, MakeSdo(0, ByteArray()));
    EXPECT_EQ(fake_driver::GetCall(direction.entry, 0).bytes, Header(0));
}

TEST_F(SdoTransfer, WriteSendsACopyBelow1024AndTheCallersArrayFrom1024) {
    // These are the two sizes on either side of the switch from a copied buffer to the caller's
    // own array.
    for (const std::int32_t size : {1023, 1024}) {
        const ByteArray data = Pattern(static_cast<std::size_t>(size));
        const auto sdo = MakeSdo(size, data);
        can->SdoWrite(sdo);
        // Calls pile up over the loop, so the latest one is at the count minus one.
        const auto call =
            fake_driver::GetCall(Entry::SDOWrite, fake_driver::CallCount(Entry::SDOWrite) - 1);
        // Compares two truth values: at 1023 the pointers must differ, at 1024 they must be equal.
        // Copying a ByteArray shares its storage, which is why `data` still names the array handed
        // to the sdo.
        EXPECT_EQ(call.pointer == reinterpret_cast<std::uintptr_t>(data.data()), size == 1024)
            << size;
        EXPECT_EQ(call.capacity, size);
        EXPECT_EQ(SentBytes(call), ToBytes(data));
        EXPECT_TRUE(SameArray(sdo->Data(), data));  // a write never replaces Data
    }
}

TEST_F(SdoTransfer, WriteSendsBufferSizeBytesOnEveryAttempt) {
    fake_driver::QueueResults(Entry::SDOWrite, {-1});
    // The array is longer than BufferSize, so bytes 4, 5 and 6 must stay behind. The first call
    // fails with -1, and the second must send the same three bytes again.
    const auto sdo = MakeSdo(3, ByteArray{1, 2, 3, 4, 5, 6});
    can->SdoWrite(sdo);
    ASSERT_EQ(fake_driver::CallCount(Entry::SDOWrite), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(SentBytes(fake_driver::GetCall(Entry::SDOWrite, i)), (Bytes{1, 2, 3}));
    }
}

// ---- How a read fills Data ------------------------------------------------------------

TEST_F(SdoTransfer, ReadBelow1024ReplacesDataWithBufferSizeBytes) {
    const ByteArray before{9, 9};
    const auto sdo = MakeSdo(8, before);
    // The driver supplies three bytes but reports two, so 0xCC is dropped. The new array still has
    // all 8 bytes of BufferSize, with zeros after the reported part.
    fake_driver::QueueSdoReadResponses({Response(1, 2, {0xAA, 0xBB, 0xCC})});
    can->SdoRead(sdo);
    EXPECT_FALSE(SameArray(sdo->Data(), before));
    EXPECT_EQ(ToBytes(sdo->Data()), (Bytes{0xAA, 0xBB, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sdo->Result()->Size(), 2);
    const auto call = fake_driver::GetCall(Entry::SDORead, 0);
    EXPECT_EQ(call.capacity, 8);
    EXPECT_NE(call.pointer, reinterpret_cast<std::uintptr_t>(before.data()));
}

TEST_F(SdoTransfer, ReadReplacesDataWhenTheNodeRefusesButNotOnADriverError) {
    // With one attempt per transfer, each call below shows the effect of a single failure and not
    // of a retry after it.
    can->SdoRetryCount(1);
    const auto sdo = MakeSdo(4, ByteArray{9});
    fake_driver::QueueSdoReadResponses({Response(5, 1, {0xCC})});
    EXPECT_THROW(can->SdoRead(sdo), Interop::TavikCanInteropSdoException);
    EXPECT_EQ(ToBytes(sdo->Data()), (Bytes{0xCC, 0, 0, 0}));

    // This copy shares the array, so the later check is about identity: a driver error must leave
    // the very same array in place, not one with equal contents.
    const ByteArray kept = sdo->Data();
    fake_driver::QueueResults(Entry::SDORead, {-2});
    EXPECT_THROW(can->SdoRead(sdo), Interop::TavikCanInteropException);
    EXPECT_TRUE(SameArray(sdo->Data(), kept));
}

TEST_F(SdoTransfer, ReadKeepsTheLastCompletedAttemptsBytes) {
    const auto sdo = MakeSdo(2);
    // The refused attempt fills both bytes with 0x11, while the successful one reports a single
    // byte. The second byte must come out as 0, so nothing left from attempt 1 may show through.
    fake_driver::QueueSdoReadResponses({Response(3, 2, {0x11, 0x11}), Response(1, 1, {0x22})});
    can->SdoRead(sdo);
    EXPECT_EQ(ToBytes(sdo->Data()), (Bytes{0x22, 0}));
}

TEST_F(SdoTransfer, ReadAt1023UsesTheCallsBufferAndAt1024TheCallersArray) {
    // As a default this response serves both reads, which makes the buffer the only difference
    // between them.
    fake_driver::SetDefaultSdoReadResponse(Response(1, 3, {1, 2, 3}));
    const ByteArray small(1023);
    const auto smallSdo = MakeSdo(1023, small);
    can->SdoRead(smallSdo);
    EXPECT_NE(fake_driver::GetCall(Entry::SDORead, 0).pointer,
              reinterpret_cast<std::uintptr_t>(small.data()));
    EXPECT_FALSE(SameArray(smallSdo->Data(), small));
    ASSERT_EQ(smallSdo->Data().size(), 1023u);
    EXPECT_EQ(
        (Bytes{smallSdo->Data()[0], smallSdo->Data()[1], smallSdo->Data()[2], smallSdo->Data()[3]}),
        (Bytes{1, 2, 3, 0}));
    // The old array stays as it was; the bytes went into the new one that replaced it.
    EXPECT_EQ(small[0], 0);

    const ByteArray large(1024);
    const auto largeSdo = MakeSdo(1024, large);
    can->SdoRead(largeSdo);
    const auto call = fake_driver::GetCall(Entry::SDORead, 1);
    // From 1024 up there is no copy: the driver writes into the caller's array, so the bytes are
    // visible through `large` and Data is not replaced.
    EXPECT_EQ(call.pointer, reinterpret_cast<std::uintptr_t>(large.data()));
    EXPECT_EQ(call.capacity, 1024);
    EXPECT_TRUE(SameArray(largeSdo->Data(), large));
    EXPECT_EQ((Bytes{large[0], large[1], large[2], large[3]}), (Bytes{1, 2, 3, 0}));
}

TEST_F(SdoTransfer, ReadCopiesNoMoreThanBufferSizeWhateverSizeTheDriverReports) {
    struct Case {
        std::int32_t reported;
        Bytes data;
    };
    // The reported size is limited to the range 0 to BufferSize before copying. 100 and 1024
    // become 4, which drops bytes 5 and 6, and negative sizes copy nothing, leaving four zeros.
    // INT32_MIN is included because it cannot be negated without overflow.
    for (const Case& c : {Case{100, {1, 2, 3, 4}}, Case{1024, {1, 2, 3, 4}}, Case{-3, {0, 0, 0, 0}},
                          Case{INT32_MIN, {0, 0, 0, 0}}}) {
        fake_driver::QueueSdoReadResponses({Response(1, c.reported, {1, 2, 3, 4, 5, 6})});
        const auto sdo = MakeSdo(4);
        can->SdoRead(sdo);
        EXPECT_EQ(ToBytes(sdo->Data()), c.data) << "reported " << c.reported;
        EXPECT_EQ(sdo->Result()->Size(), c.reported);  // passed on as the driver said
    }
}

// ---- The success line -----------------------------------------------------------------

TEST_F(SdoTransfer, SuccessLinesShowSizeAddressTimeAndData) {
    LogCapture capture(LogLevel::Trace);
    // Bytes are read with the lowest first, so 2A 01 becomes 12A, printed without leading zeros.
    // Four bytes add a float, as 3F800000 is 1, and eight bytes show no value at all. The measured
    // time varies, so WithoutTime puts a T in its place.
    fake_driver::QueueSdoReadResponses({Response(1, 2, {0x2A, 0x01})});
    can->SdoRead(MakeSdo(8));
    fake_driver::QueueSdoWriteResponses({Response(1, 4)});
    can->SdoWrite(MakeSdo(4, ByteArray{0x00, 0x00, 0x80, 0x3F}));
    fake_driver::QueueSdoReadResponses({Response(1, 8, {1, 2, 3, 4, 5, 6, 7, 8})});
    can->SdoRead(MakeSdo(8));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WithoutTime(lines[0]), "SDO read nbytes: 2 node: 1F [2A0, 1FF] Tms - (UInt32):12A");
    EXPECT_EQ(WithoutTime(lines[1]),
              "SDO write nbytes: 4 node: 1F [2A0, 1FF] Tms - (UInt32):3F800000, (float32):1");
    EXPECT_EQ(WithoutTime(lines[2]), "SDO read nbytes: 8 node: 1F [2A0, 1FF] Tms");
}

TEST_F(SdoTransfer, OnlyTheFloatInASuccessLineFollowsTheLocale) {
    // Has to be in force while the lines are written. The float then gets a decimal comma, but the
    // hexadecimal value and the byte count must not change.
    CommaLocale comma;
    LogCapture capture(LogLevel::Trace);
    fake_driver::QueueSdoWriteResponses({Response(1, 4)});
    can->SdoWrite(MakeSdo(4, ByteArray{0xDB, 0x0F, 0x49, 0x40}));
    fake_driver::QueueSdoReadResponses({Response(1, 1234)});
    // A read of this size needs an array from the caller. The count 1234 must appear without a
    // grouping separator.
    can->SdoRead(MakeSdo(2048, ByteArray(2048)));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        WithoutTime(lines[0]),
        "SDO write nbytes: 4 node: 1F [2A0, 1FF] Tms - (UInt32):40490FDB, (float32):3,141593");
    EXPECT_EQ(WithoutTime(lines[1]), "SDO read nbytes: 1234 node: 1F [2A0, 1FF] Tms");
}

TEST_F(SdoTransfer, SuccessLineRendersOnlyBytesThatExist) {
    LogCapture capture(LogLevel::Trace);
    // The driver reports more bytes than the transfer holds: the missing ones count as zero.
    fake_driver::QueueSdoReadResponses({Response(1, 4, {0x01, 0x00})});
    can->SdoRead(MakeSdo(2));
    fake_driver::QueueSdoWriteResponses({Response(1, 3)});
    // Here the value is 5 from one real byte and two zeros; three reported bytes give no float. In
    // the last write no byte exists at all, and the line shows 0.
    can->SdoWrite(MakeSdo(1, ByteArray{0x05}));
    fake_driver::QueueSdoWriteResponses({Response(1, 2)});
    can->SdoWrite(MakeSdo(0));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WithoutTime(lines[0]),
              "SDO read nbytes: 4 node: 1F [2A0, 1FF] Tms - (UInt32):1, (float32):1.401298E-45");
    EXPECT_EQ(WithoutTime(lines[1]), "SDO write nbytes: 3 node: 1F [2A0, 1FF] Tms - (UInt32):5");
    EXPECT_EQ(WithoutTime(lines[2]), "SDO write nbytes: 2 node: 1F [2A0, 1FF] Tms - (UInt32):0");
}

// ---- Stopwatches ----------------------------------------------------------------------

// Leaves `timer` stopped at a reading of at least 1 ms, which a reset would clear.
std::int64_t Freeze(Interop::detail::Stopwatch& timer) {
    // Waits for a reading above zero, since a reset of a stopwatch at 0 would go unnoticed. The
    // value is taken after the stop, so it no longer moves and can be compared exactly later.
    timer.Start();
    EXPECT_TRUE(WaitFor([&] { return timer.ElapsedMilliseconds() >= 1; }));
    timer.Stop();
    return timer.ElapsedMilliseconds();
}

TEST_F(SdoTransfer, StopwatchesAreTouchedOnlyWithTraceOn) {
    auto& readTimer = Access::ReadTimer(*can);
    auto& writeTimer = Access::WriteTimer(*can);
    // Each transfer fails once in the driver and then succeeds, so both the retry path and the
    // success path are run. One call of this lambda gives two retry lines, one per direction.
    const auto transferTwiceEach = [&] {
        fake_driver::QueueResults(Entry::SDORead, {-1});
        fake_driver::QueueResults(Entry::SDOWrite, {-1});
        can->SdoRead(MakeSdo(1));
        can->SdoWrite(MakeSdo(0));
    };
    {
        // Error on, Trace off: retry lines are written, but no stopwatch is reset,
        // started or stopped.
        LogCapture capture(LogLevel::Error);
        const std::int64_t readFrozen = Freeze(readTimer);
        const std::int64_t writeFrozen = Freeze(writeTimer);
        transferTwiceEach();
        EXPECT_EQ(capture.Lines().size(), 2u);
        EXPECT_FALSE(readTimer.IsRunning());
        EXPECT_FALSE(writeTimer.IsRunning());
        EXPECT_EQ(readTimer.ElapsedMilliseconds(), readFrozen);
        EXPECT_EQ(writeTimer.ElapsedMilliseconds(), writeFrozen);

        // The opposite starting state: with both stopwatches running, the transfers must not stop
        // them. Readings are not compared now because they keep growing.
        readTimer.Start();
        writeTimer.Start();
        transferTwiceEach();
        EXPECT_TRUE(readTimer.IsRunning());
        EXPECT_TRUE(writeTimer.IsRunning());
    }
    {
        // Trace on: each transfer stops its own stopwatch and leaves the other alone.
        LogCapture capture(LogLevel::Trace);
        // Both stopwatches are still running from the block above, so a read that stopped the
        // wrong one, or both, would be noticed.
        can->SdoRead(MakeSdo(1));
        EXPECT_FALSE(readTimer.IsRunning());
        EXPECT_TRUE(writeTimer.IsRunning());
        // Started again so that the write, too, begins with both running.
        readTimer.Start();
        can->SdoWrite(MakeSdo(0));
        EXPECT_FALSE(writeTimer.IsRunning());
        EXPECT_TRUE(readTimer.IsRunning());
    }
}

TEST_F(SdoTransfer, ReadsAndWritesFromSeveralThreadsAtOnce) {
    LogCapture capture(LogLevel::Trace);
    // Set before the threads start, so every read gets the same two bytes and any mix-up between
    // concurrent calls shows in its Data.
    fake_driver::SetDefaultSdoReadResponse(Response(1, 2, {0x34, 0x12}));
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Threads 0 and 2 read, 1 and 3 write, all on the same interface. That makes 400
                // calls per direction. Each succeeds at once and writes one line, 800 in total.
                if (t % 2 == 0) {
                    const auto sdo = MakeSdo(2);
                    can->SdoRead(sdo);
                    EXPECT_EQ(ToBytes(sdo->Data()), (Bytes{0x34, 0x12}));
                } else {
                    can->SdoWrite(MakeSdo(2, ByteArray{static_cast<std::uint8_t>(t), 0}));
                }
            }
        });
    }
    // The counts below are final only after all threads have ended. The threads also use `can`,
    // which must outlive them.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(fake_driver::CallCount(Entry::SDORead), 2u * kPerThread);
    EXPECT_EQ(fake_driver::CallCount(Entry::SDOWrite), 2u * kPerThread);
    EXPECT_EQ(capture.Lines().size(), 4u * kPerThread);
}

INSTANTIATE_TEST_SUITE_P(Directions, SdoBothDirections, ::testing::Values(kRead, kWrite),
                         DirectionName);

}  // namespace
