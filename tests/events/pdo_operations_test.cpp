// The six PDO operations, the registered-PDO list and the record conversion.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using fake_driver::Entry;
using Interop::ByteArray;
using Interop::TavikCanPdo;
using Bytes = std::vector<std::uint8_t>;

// Checks what the PDO operations hand to the driver and what they make of its answers. Each test
// builds host PDOs with MakePdo or driver records with Record, runs them through the interface the
// fixture loaded, and compares the bytes and call counts the fake driver kept, the captured trace
// lines, or the exception thrown. Results and records are scripted in the fake, so they have to be
// queued before the operation that is to meet them.
std::shared_ptr<TavikCanPdo> MakePdo(std::uint32_t cobId, std::uint8_t size, ByteArray data) {
    auto pdo = std::make_shared<TavikCanPdo>();
    pdo->CobId(cobId);
    pdo->Size(size);
    pdo->Data(std::move(data));
    return pdo;
}

// All of data is copied whatever size says, so a record can claim fewer or more bytes than it
// carries. The copy is unchecked: data may hold at most the 8 bytes of the record's own array.
CAN_PDO Record(std::uint32_t cobId, std::int32_t size, Bytes data, std::int32_t rtr = 0) {
    CAN_PDO record{};
    record.cobId = cobId;
    record.rtr = rtr;
    record.size = size;
    std::copy(data.begin(), data.end(), record.data);
    return record;
}

class PdoOperations : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object per test, so no test inherits the registered-PDO list
    // of another.
    void SetUp() override { can = LoadedInterface(); }
    std::unique_ptr<Interop::TavikCanInterface> can;
};

TEST_F(PdoOperations, RecordsSentByTransmitRequestAndRegister) {
    const auto pdo = MakePdo(0x181, 2, ByteArray{0x11, 0x22});
    pdo->Rtr(7);  // held for the host only
    can->TransmitPdo(pdo);
    can->RequestPdo(pdo);
    can->RegisterPdo(pdo);
    // The 20 bytes are COB-ID, rtr, size (4 bytes each, low byte first) and 8 data bytes, so 0x181
    // reads 81 01 00 00. A transmit carries size and data, a request the size without data, a
    // registration the COB-ID alone. The host's Rtr of 7 shows up in none of them.
    EXPECT_EQ(fake_driver::GetCall(Entry::TransmitPDO, 0).bytes,
              (Bytes{0x81, 0x01, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake_driver::GetCall(Entry::RequestPDO, 0).bytes,
              (Bytes{0x81, 0x01, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake_driver::GetCall(Entry::RegisterPDO, 0).bytes,
              (Bytes{0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PdoOperations, TransmitSendsOnlySizeBytesAndTracesEveryByte) {
    LogCapture capture;
    // Size 1 beside three data bytes: the record gets aa and zeros, while the trace line lists all
    // three.
    can->TransmitPdo(MakePdo(0x181, 1, ByteArray{0xAA, 0xBB, 0xCC}));
    can->TransmitPdo(MakePdo(0x182, 0, ByteArray()));
    EXPECT_EQ(fake_driver::GetCall(Entry::TransmitPDO, 0).bytes,
              (Bytes{0x81, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake_driver::GetCall(Entry::TransmitPDO, 1).bytes,
              (Bytes{0x82, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"TransmitPdo - CobID: 181 Data: aa-bb-cc",
                                                         "TransmitPdo - CobID: 182 Data: "}));
}

TEST_F(PdoOperations, TransmitRefusesWhatDoesNotFitBeforeTheDriver) {
    EXPECT_THROW(can->TransmitPdo(nullptr), Interop::ArgumentNullException);
    // Nine bytes exceed the 8 a record holds, even though data and size agree.
    EXPECT_THROW(can->TransmitPdo(MakePdo(0x181, 9, ByteArray(9))),
                 Interop::ArgumentOutOfRangeException);
    // The reverse case: the size promises more bytes than data has, 4 against 2 and then 1 against
    // 0.
    EXPECT_THROW(can->TransmitPdo(MakePdo(0x181, 4, ByteArray{1, 2})), Interop::ArgumentException);
    EXPECT_THROW(can->TransmitPdo(MakePdo(0x181, 1, ByteArray())), Interop::ArgumentException);
    EXPECT_EQ(fake_driver::CallCount(Entry::TransmitPDO), 0u);
}

TEST_F(PdoOperations, FailedTransmitHasAlreadyTraced) {
    LogCapture capture;
    fake_driver::SetDefaultResult(Entry::TransmitPDO, -6);  // -6 is a plain failure here
    // Caught by hand because the message matters too: it names the operation and carries the
    // driver's result.
    try {
        can->TransmitPdo(MakePdo(0x181, 0, ByteArray()));
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_STREQ(e.what(), "TavikCanInterface->TransmitPdo: -6");
    }
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(PdoOperations, GetPdoConvertsTheRecordAndTraces) {
    LogCapture capture;
    // The record claims 3 bytes but carries a fourth, 0xEE, and an rtr of 99. The fourth byte must
    // be dropped and Rtr must stay 0.
    fake_driver::QueuePdoFetches({{1, Record(0x181, 3, {0x01, 0xAB, 0x00, 0xEE}, 99)}});
    const auto pdo = can->GetPdo();
    ASSERT_NE(pdo, nullptr);
    EXPECT_EQ(pdo->CobId(), 0x181u);
    EXPECT_EQ(pdo->Size(), 3);
    EXPECT_EQ(pdo->Rtr(), 0);
    EXPECT_EQ(Bytes(pdo->Data().begin(), pdo->Data().end()), (Bytes{0x01, 0xAB, 0x00}));
    EXPECT_EQ(pdo->ToString(), "CobID: 181 Data: 01-ab-00");
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"GetPdo - CobID: 181 Data: 01-ab-00."});
}

TEST_F(PdoOperations, GetPdoWithNothingPendingReturnsNoneSilently) {
    LogCapture capture;
    EXPECT_EQ(can->GetPdo(), nullptr);
    EXPECT_TRUE(capture.Lines().empty());
    // A queued result takes precedence over the fake's "none pending" answer, so this call meets a
    // real failure and must throw.
    fake_driver::QueueResults(Entry::GetPDO, {-2});
    EXPECT_THROW(can->GetPdo(), Interop::TavikCanInteropException);
}

TEST_F(PdoOperations, DriverSizeOutsideTheRecordNeverReadsPastIt) {
    struct Case {
        std::int32_t size;
        std::size_t expected;
    };
    // The size is clamped to 0..8: 9 and 1000 both give 8 bytes, and -1 gives none.
    for (const Case c : {Case{0, 0}, Case{8, 8}, Case{9, 8}, Case{1000, 8}, Case{-1, 0}}) {
        SCOPED_TRACE(c.size);
        fake_driver::QueuePdoFetches({{1, Record(0x181, c.size, {1, 2, 3, 4, 5, 6, 7, 8})}});
        const auto pdo = can->GetPdo();
        ASSERT_NE(pdo, nullptr);
        EXPECT_EQ(pdo->Data().size(), c.expected);
        EXPECT_EQ(pdo->Size(), c.expected);
    }
    fake_driver::QueuePdoFetches({{1, Record(0x181, 0, {})}});
    EXPECT_EQ(can->GetPdo()->ToString(), "CobID: 181 Data: ");
}

TEST_F(PdoOperations, RegisteredListKeepsSecondRegistrationsAwayFromTheDriver) {
    LogCapture capture;
    const auto pdo = MakePdo(0x181, 4, ByteArray{1, 2, 3, 4});
    can->RegisterPdo(pdo);
    // The list already holds this PDO, so the call ends without a driver call or a second trace
    // line.
    can->RegisterPdo(pdo);
    EXPECT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 1u);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"RegisterPdo - CobID: 0x181."});
    // A successful unregistration empties the list, which lets the same PDO reach the driver
    // again.
    can->UnregisterPdos();
    can->RegisterPdo(pdo);
    EXPECT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 2u);

    // Only the next registration fails. The count rises from 2 to 4 because the refused attempt is
    // recorded as well as the retry.
    fake_driver::QueueResults(Entry::RegisterPDO, {-3});
    const auto other = MakePdo(0x282, 0, ByteArray());
    EXPECT_THROW(can->RegisterPdo(other), Interop::TavikCanInteropException);
    can->RegisterPdo(other);  // refused before, so it reaches the driver again
    EXPECT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 4u);

    fake_driver::QueueResults(Entry::UnregisterPDOs, {-4});
    EXPECT_THROW(can->UnregisterPdos(), Interop::TavikCanInteropException);
    can->RegisterPdo(other);  // the failed unregistration kept the list
    EXPECT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 4u);
    can->Free();
    can->Load(FakeDriverPath());
    can->RegisterPdo(other);  // Free emptied it
    EXPECT_EQ(fake_driver::CallCount(Entry::RegisterPDO), 5u);
}

TEST_F(PdoOperations, TraceLinesOfTheRemainingOperations) {
    LogCapture capture;
    can->RequestPdo(MakePdo(0x2A1, 0, ByteArray()));
    can->UnregisterPdos();
    // Zero and negative sizes are passed on unchanged; the wrapper sets no range of its own.
    can->SetPdoBufferSize(0);
    can->SetPdoBufferSize(-5);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"RequestPdo - CobID: 0x2A1.", "UnregisterPdos",
                                        "SetPdoBufferSize - 0.", "SetPdoBufferSize - -5."}));
    EXPECT_EQ(fake_driver::GetCall(Entry::SetPDOBufferSize, 1).bytes, BytesOf(std::int32_t{-5}));
}

TEST_F(PdoOperations, RequestChecksTheArgumentFirst) {
    EXPECT_THROW(can->RequestPdo(nullptr), Interop::ArgumentNullException);
    EXPECT_THROW(can->RegisterPdo(nullptr), Interop::ArgumentNullException);
    // The total covers every entry point, so a null argument must not cause a driver call of any
    // kind.
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);
}

}  // namespace
