// The master library's public classes against the embedded simulator, through the open
// driver as a host uses them: the DCF applier (dry run, a refused write, a node that does
// not answer), the node identity, the SYNC producer, the transfer runner, and the example host
// program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "master_node_fixture.h"
#include "tavikcan/eds/eds_file.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/dcf_applier.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/node_identity.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sync_producer.h"
#include "tavikcan/master/typed_value.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"
#include "tool_process.h"

namespace Tavik::Metrology::Can::TavikCan::Master {
namespace {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

using test::kIoEds;

// The shared fixture, and the entries of node 6 as numbers.
class MasterNodeTest : public test::MasterNodeFixture {
  protected:
    // Puts the bytes together lowest first: F4 01 gives 0xF4 + (0x01 << 8) = 500. An empty answer
    // gives 0, and the entry may have at most 8 bytes, as a longer one would shift past the 64
    // bits. The read goes through ReadObject and therefore through a transfer runner if one is
    // set.
    std::uint64_t ReadUnsigned(std::uint8_t node, std::uint16_t index, std::uint8_t sub) {
        const auto bytes = ReadObject(can, node, index, sub);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            value |= std::uint64_t{bytes[i]} << (8 * i);
        }
        return value;
    }
};

// A DCF for node 6: heartbeat 0x1017 = 500, the read-only vendor id (refused), and an
// entry the node does not have (refused: object does not exist).
constexpr const char* kDcf = R"([DeviceComissioning]
NodeID=6

[1017]
ParameterName=Producer heartbeat time
ObjectType=0x7
DataType=0x0006
AccessType=rw
ParameterValue=500

[1018]
ParameterName=Identity object
ObjectType=0x9
SubNumber=2

[1018sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=const
DefaultValue=1

[1018sub1]
ParameterName=Vendor-ID
ObjectType=0x7
DataType=0x0007
AccessType=rw
ParameterValue=0x12345678

[2FFF]
ParameterName=Not on the node
ObjectType=0x7
DataType=0x0006
AccessType=rw
ParameterValue=7
)";

TEST_F(MasterNodeTest, DcfApplierDryRunReportsEveryActionAndTouchesNothing) {
    const DcfPlan plan = PlanDcf(eds::ParseEdsText(kDcf, "'node6.dcf'"), 6, false);
    std::vector<DcfActionResult::Kind> seen;
    // Without a driver the applier has nothing to send with, which makes this a dry run. The
    // callback gets each result as it is made, so its count must match the report's.
    const DcfApplyReport report =
        DcfApplier(nullptr, 6).Apply(plan, [&](const DcfActionResult& result) {
            seen.push_back(result.kind);
        });
    EXPECT_EQ(report.actions.size(), seen.size());
    // A dry run counts what would be written. The vendor id and 0x2FFF are among the three,
    // because only the node itself can refuse them.
    EXPECT_EQ(report.written, 3u);
    EXPECT_EQ(report.firstFailure, Failure::kNone);
    // 1000 is what the node holds at the start, against the 500 in the DCF. The read uses the
    // fixture's own connection.
    EXPECT_EQ(ReadUnsigned(6, 0x1017, 0), 1000u) << "a dry run wrote to the node";
}

TEST_F(MasterNodeTest, DcfApplierGoesOnAfterARefusalAndReportsItsKind) {
    const DcfPlan plan = PlanDcf(eds::ParseEdsText(kDcf, "'node6.dcf'"), 6, false);
    const DcfApplyReport report = DcfApplier(&can, 6).Apply(plan);
    // The DCF declares the vendor id as rw, so the plan lets it through and the refusal comes from
    // the node. A refusal concerns one entry only, so the applier goes on and leaves nothing
    // untried.
    EXPECT_EQ(report.written, 1u);
    EXPECT_EQ(report.failed, 2u);
    EXPECT_EQ(report.notTried, 0u);
    EXPECT_EQ(report.firstFailure, Failure::kRefused);
    EXPECT_FALSE(report.Succeeded());
    std::vector<std::string> failures;
    for (const DcfActionResult& result : report.actions) {
        if (!result.written) {
            EXPECT_EQ(result.failureKind, Failure::kRefused);
            failures.push_back(result.failure);
        }
    }
    // Must hold before the two texts are indexed below. They are in plan order: first the vendor
    // id, with an abort from the access group 0x0601, then the missing object 0x2FFF.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("abort 0x0601"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("abort 0x06020000"), std::string::npos) << failures[1];
    EXPECT_EQ(ReadUnsigned(6, 0x1017, 0), 500u);
    // A refused write is reported as a failure and not a second time as a difference, and the 500
    // that was written reads back as written.
    EXPECT_TRUE(report.differences.empty());
}

TEST_F(MasterNodeTest, DcfApplierStopsAskingANodeThatDoesNotAnswer) {
    // Node 9 is not on the bus: the first write waits out the time-out, the rest are left.
    const DcfPlan plan = PlanDcf(eds::ParseEdsText(kDcf, "'node6.dcf'"), 9, false);
    // The node is the one given to PlanDcf and to the applier, 9, even though the DCF's own NodeID
    // is 6.
    const DcfApplyReport report = DcfApplier(&can, 9).Apply(plan);
    EXPECT_EQ(report.firstFailure, Failure::kNoAnswer);
    EXPECT_EQ(report.written, 0u);
    EXPECT_EQ(report.notTried, 2u);
    // The failed count includes the untried ones: one write that timed out plus two left out make
    // 3. Only the one that was tried has an entry in actions.
    EXPECT_EQ(report.failed, 3u);
    EXPECT_EQ(report.actions.size(), 1u);
    EXPECT_TRUE(report.differences.empty()) << "a silent node was read back";
}

// Each field is read on its own: the identity of a node that answers, and of one that
// does not, each field then named with its reason rather than an exception.
TEST_F(MasterNodeTest, NodeIdentityReadsEachFieldOnItsOwn) {
    const NodeIdentity six = ReadNodeIdentity(can, 6);
    // The message calls front() on a list that should be empty. That is fine because gtest
    // evaluates the streamed part only when the check fails, and then the list has an element.
    EXPECT_TRUE(six.unread.empty())
        << six.unread.front().first << ": " << six.unread.front().second;
    EXPECT_EQ(six.deviceType, ReadUnsigned(6, 0x1000, 0));
    EXPECT_EQ(six.vendorId, ReadUnsigned(6, 0x1018, 1));
    EXPECT_EQ(six.productCode, ReadUnsigned(6, 0x1018, 2));
    EXPECT_EQ(six.revision, ReadUnsigned(6, 0x1018, 3));
    EXPECT_EQ(six.serial, ReadUnsigned(6, 0x1018, 4));
    ASSERT_TRUE(six.name.has_value());
    EXPECT_FALSE(six.name->empty());

    const NodeIdentity absent = ReadNodeIdentity(can, 9);
    EXPECT_FALSE(absent.vendorId || absent.deviceType || absent.name || absent.serial);
    // One entry for each of the six fields compared above: device type, name, vendor id, product
    // code, revision and serial number. No field may be missing without a reason.
    ASSERT_EQ(absent.unread.size(), 6u);
    for (const auto& [field, why] : absent.unread) {
        EXPECT_EQ(why, "no answer") << field;
    }
}

TEST_F(MasterNodeTest, SyncProducerSendsItsCountOnItsOwnThread) {
    // The counter limit of 3 is below the count of 5, so the SYNC counter, which runs from 1 in
    // CiA 301, has to wrap on the way: 1, 2, 3, 1, 2.
    SyncOptions options;
    options.period = std::chrono::milliseconds(5);
    options.count = 5;
    options.counterMax = 3;
    SyncProducer producer(can, options);
    producer.Start();
    // Five periods of 5 ms take about 25 ms; the 30 s only allow for a slow machine. Wait gives
    // true once the producer has ended, and the summary below is final only then.
    ASSERT_TRUE(producer.Wait(std::chrono::seconds(30)));
    // An error on the producer's thread cannot be thrown into this one, so it has to be asked for
    // here.
    EXPECT_EQ(producer.Failure(), nullptr);
    EXPECT_EQ(producer.Summary().sent, 5u);
    // A producer can be used once: even after its run has ended, a second Start is refused.
    EXPECT_THROW(producer.Start(), MasterError) << "started twice";
}

TEST_F(MasterNodeTest, SyncProducerStopEndsAnEndlessOneAndRefusesBadOptions) {
    // With no count set the producer goes on until Stop.
    SyncOptions endless;
    endless.period = std::chrono::milliseconds(2);
    SyncProducer producer(can, endless);
    producer.Start();
    // The deadline keeps a producer that never sends from hanging the test. Wait serves as the
    // pause between looks at the count, and the ASSERT after the loop tells which of the two ended
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (producer.Summary().sent < 3 && std::chrono::steady_clock::now() < deadline) {
        producer.Wait(std::chrono::milliseconds(5));
    }
    ASSERT_GE(producer.Summary().sent, 3u);
    producer.Stop();
    // Has to hold as soon as Stop returns, without another wait.
    EXPECT_TRUE(producer.Done());
    const std::uint64_t sent = producer.Summary().sent;
    // A wait of 0 ms only asks for the state. The check fails if the producer reports its end and
    // yet the count has moved since it was read above.
    EXPECT_FALSE(producer.Wait(std::chrono::milliseconds(0)) && producer.Summary().sent != sent);

    struct Bad {
        const char* what;
        SyncOptions options;
    };
    SyncOptions zero;
    zero.period = std::chrono::nanoseconds(0);
    SyncOptions counter;
    // CiA 301 allows a counter overflow value of 2 to 240, so 1 lies just below the range.
    counter.counterMax = 1;
    SyncOptions extended;
    // The largest 11-bit identifier is 0x7FF, so 0x800 is the first that does not fit.
    extended.cobId = 0x800;
    for (const Bad& bad :
         {Bad{"period 0", zero}, Bad{"counter 1", counter}, Bad{"29-bit COB-ID", extended}}) {
        // Constructed outside the try block: bad options are accepted here, and the refusal has to
        // come from Start.
        SyncProducer refused(can, bad.options);
        try {
            refused.Start();
            ADD_FAILURE() << bad.what << " was taken";
        } catch (const MasterError& error) {
            EXPECT_EQ(error.Kind(), Failure::kBadValue) << bad.what;
        }
    }
}

TEST_F(MasterNodeTest, EveryTransferRunsThroughTheRunnerWhichMayRefuseIt) {
    std::vector<std::string> names;
    // The lambda holds a reference to names, so it may not stay installed after the test body. It
    // is replaced further down, and TearDown clears the runner in any case.
    SetTransferRunner(
        [&](std::uint8_t node, const std::string& what, const std::function<void()>& transfer) {
            EXPECT_EQ(node, 6);
            names.push_back(what);
            // The runner decides whether the transfer takes place: it happens inside this call,
            // and without the call nothing reaches the node.
            transfer();
        });
    EXPECT_EQ(ReadUnsigned(6, 0x1018, 1), 0x00000A5Cu);
    WriteObject(can, 6, 0x1017, 0, EncodeValue(ValueType::U16, "750"));
    // Exactly one name for each transfer, in order. The index is shown with four hex digits and
    // the sub-index with two.
    EXPECT_EQ(names, (std::vector<std::string>{"SDO read of node 6 0x1018:01",
                                               "SDO write to node 6 0x1017:00"}));

    // Refuses by throwing before the transfer is called. The exception must reach the caller of
    // WriteObject unchanged in type.
    SetTransferRunner([](std::uint8_t, const std::string&, const std::function<void()>&) {
        throw MasterError(Failure::kInterrupted, "shutting down");
    });
    EXPECT_THROW(WriteObject(can, 6, 0x1017, 0, EncodeValue(ValueType::U16, "100")), MasterError);
    // An empty runner lets transfers run directly again. Without this step the read below would be
    // refused as well.
    SetTransferRunner({});
    // 750 comes from the write that was let through; 100 would mean that the refused one had been
    // sent.
    EXPECT_EQ(ReadUnsigned(6, 0x1017, 0), 750u) << "a refused transfer was made";
}

TEST(MasterErrors, RefusalsSayTheirKind) {
    struct Case {
        const char* what;
        std::function<void()> call;
        Failure kind;
    };
    // Each input is just wrong enough: 300 exceeds the 255 of a u8, a single hex digit is only
    // half a byte, u7 is no known type, and the path does not exist. The first three are bad
    // values, the last a bad file.
    const Case cases[] = {
        {"u8 300", [] { EncodeValue(ValueType::U8, "300"); }, Failure::kBadValue},
        {"bad hex", [] { EncodeValue(ValueType::Hex, "0"); }, Failure::kBadValue},
        {"unknown type", [] { ParseValueType("u7"); }, Failure::kBadValue},
        {"no such file", [] { EdsNames::Load("no/such/file.eds"); }, Failure::kBadFile},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " was taken";
        } catch (const MasterError& error) {
            EXPECT_EQ(error.Kind(), c.kind) << c.what << ": " << error.what();
        }
    }
}

TEST_F(MasterNodeTest, ExampleHostReadsIdentityMapsAPdoAndAppliesADcf) {
    // Where no process can be started the test is skipped, since nothing could be said about the
    // example.
    if (!::tavikcan::tool::test::CanRunTool()) {
        GTEST_SKIP() << "the process runner cannot start programs here";
    }
    // The example runs in a process of its own and connects to this fixture's simulator over its
    // port, so it works on the same node 6 that the test's driver sees.
    const ::tavikcan::tool::test::ToolRun run = ::tavikcan::tool::test::RunProgram(
        TAVIKCAN_EXAMPLE_PATH,
        {"127.0.0.1", std::to_string(simulator->Port()), "6", kIoEds, TAVIKCAN_EXAMPLE_DCF});
    // Stops here on a failure and prints both outputs, as the example's own messages are the only
    // clue to what went wrong in the other process.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The vendor id is shown in both forms: 0xA5C is 10 * 256 + 5 * 16 + 12 = 2652. The line ends
    // are part of the search, so extra text after a number would not pass.
    for (const char* line : {"Identity object.Vendor-ID = 2652 (0x00000A5C)\n",
                             "TPDO1 maps 2 objects, read back as written\n",
                             "DCF: written 6, skipped 0, failed 0, differing 0\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
    }
    // Reads the node through the test's own driver, so the check does not rest on what the example
    // says about itself. 0x1800 sub-index 5 is the event timer of TPDO1.
    EXPECT_EQ(ReadUnsigned(6, 0x1017, 0), 500u);
    EXPECT_EQ(ReadUnsigned(6, 0x1800, 5), 100u);
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master
