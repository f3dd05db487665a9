// ApplyConciseDcf against the embedded simulator through the open driver: the entries go
// to the node in their order, each through the transfer runner and reported as taken, and
// the first one the node refuses or leaves unanswered ends the writes there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "master_node_fixture.h"
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {
namespace {

using namespace Tavik::Metrology::Can::TavikCan::Interop;
using Bytes = std::vector<std::uint8_t>;

// The shared fixture (node 6 from the I/O EDS, SDO answers awaited 300 ms).
class ConciseDcfNodeTest : public test::MasterNodeFixture {
  protected:
    ::tavikcan::sim::Node Node6() { return simulator->GetNode(6); }
};

// TPDO1 remapped the way the procedure does it, between two plain entries: a node that
// checks the procedure's order (the simulator's does) takes it only in this order.
const std::vector<ConciseDcfEntry> kEntries = {
    {0x1017, 0, {0xF4, 0x01}},
    {0x1800, 1, {0x86, 0x01, 0x00, 0x80}},
    {0x1A00, 0, {0}},
    {0x1A00, 1, {0x10, 0x00, 0x00, 0x21}},  // 0x2100:00, 16 bits
    {0x1A00, 0, {1}},
    {0x1800, 1, {0x96, 0x01, 0x00, 0x00}},
    {0x2000, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // segmented
};

TEST_F(ConciseDcfNodeTest, WritesEveryEntryInOrderThroughTheRunner) {
    std::vector<std::string> transfers;
    SetTransferRunner(
        [&](std::uint8_t node, const std::string& what, const std::function<void()>& transfer) {
            EXPECT_EQ(node, 6);
            transfers.push_back(what);
            transfer();
        });
    std::vector<std::size_t> taken;
    const ConciseDcfApplyReport report =
        ApplyConciseDcf(can, 6, kEntries, [&](const ConciseDcfEntry& entry, std::size_t at) {
            EXPECT_EQ(&entry, &kEntries[at]);
            taken.push_back(at);
        });
    EXPECT_TRUE(report.Succeeded()) << report.failure;
    EXPECT_EQ(report.written, kEntries.size());
    EXPECT_FALSE(report.failedAt);
    EXPECT_EQ(report.notTried, 0u);
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(transfers.size(), kEntries.size());
    EXPECT_EQ(transfers[3], "SDO write to node 6 0x1A00:01");

    ::tavikcan::sim::Node node = Node6();
    EXPECT_EQ(node.ReadUnsigned(0x1017, 0), 500u);
    EXPECT_EQ(node.ReadUnsigned(0x1800, 1), 0x196u);
    EXPECT_EQ(node.ReadUnsigned(0x1A00, 0), 1u);
    EXPECT_EQ(node.ReadUnsigned(0x1A00, 1), 0x21000010u);
    EXPECT_EQ(node.Read(0x2000, 0), kEntries[6].data);

    // What the runner raises ends the writes and passes.
    SetTransferRunner([](std::uint8_t, const std::string&, const std::function<void()>&) {
        throw MasterError(Failure::kInterrupted, "shutting down");
    });
    EXPECT_THROW(ApplyConciseDcf(can, 6, kEntries), MasterError);
}

TEST_F(ConciseDcfNodeTest, StopsAtTheFirstEntryTheNodeRefusesOrLeavesUnanswered) {
    struct Case {
        const char* what;
        std::vector<ConciseDcfEntry> entries;
        bool silent;
        std::size_t failedAt;
        Failure kind;
        const char* says;
    };
    const Case cases[] = {
        {"read-only",
         {{0x1017, 0, {0xF4, 0x01}}, {0x1000, 0, {0, 0, 0, 0}}, {0x1017, 0, {0xBC, 0x02}}},
         false,
         1,
         Failure::kRefused,
         "abort 0x06010002"},
        // The mapping while TPDO1 is valid: the invalidation is missing before it.
        {"out of order",
         {{0x1A00, 0, {0}}, {0x1017, 0, {0xBC, 0x02}}},
         false,
         0,
         Failure::kRefused,
         "abort 0x"},
        {"no answer",
         {{0x1017, 0, {0xF4, 0x01}}, {0x1017, 0, {0xBC, 0x02}}, {0x2100, 0, {1, 0}}},
         true,
         0,
         Failure::kNoAnswer,
         "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::tavikcan::sim::Node node = Node6();
        node.WriteUnsigned(0x1017, 0, 1000);
        node.SetIgnoringSdo(c.silent);
        std::size_t taken = 0;
        const ConciseDcfApplyReport report = ApplyConciseDcf(
            can, 6, c.entries, [&](const ConciseDcfEntry&, std::size_t) { ++taken; });
        node.SetIgnoringSdo(false);
        EXPECT_FALSE(report.Succeeded());
        EXPECT_EQ(report.failedAt, c.failedAt);
        EXPECT_EQ(report.written, c.failedAt);
        EXPECT_EQ(taken, c.failedAt);
        EXPECT_EQ(report.notTried, c.entries.size() - c.failedAt - 1);
        EXPECT_EQ(report.failureKind, c.kind);
        EXPECT_NE(report.failure.find(c.says), std::string::npos) << report.failure;
        // Nothing after the failed entry reached the node.
        EXPECT_EQ(node.ReadUnsigned(0x1017, 0), c.failedAt == 1 ? 500u : 1000u);
    }
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master
