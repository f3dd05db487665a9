// The LSS master against a scripted bus of slaves: the frames each service sends, the
// refusals in words, and the scans with several slaves answering one step together,
// known fields, silent slaves and late duplicate answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_lss_bus.h"
#include "tavikcan/master/lss_master.h"

namespace tavikcan::lss_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// kA, kB and kC share vendor and product, so one range can cover them. kA and kB differ in the
// serial's lowest two bits; kC has a higher revision and the serial's top bit set. In ascending
// order they are kA, kB, kC, kOther, which is the order the scans are expected to report, whatever
// the order on the bus.
const LssIdentity kA{0x00000123, 0x00004567, 0x00010002, 0x00000001};
const LssIdentity kB{0x00000123, 0x00004567, 0x00010002, 0x00000002};
const LssIdentity kC{0x00000123, 0x00004567, 0x00020000, 0x80000000};
const LssIdentity kOther{0x00000123, 0x00009999, 0x00000001, 0x00000007};

// Leaves the node id at its default 0xFF and the slave in waiting state, which is what makes it
// take part in a fastscan.
FakeSlave Unconfigured(const LssIdentity& identity) {
    FakeSlave slave;
    slave.identity = identity;
    return slave;
}

FakeSlave Configured(const LssIdentity& identity, std::uint8_t nodeId) {
    FakeSlave slave;
    slave.identity = identity;
    slave.nodeId = nodeId;
    return slave;
}

// Checks the id and size of every sent frame on the way, so callers compare payloads alone. The
// checks are non-fatal, and the payloads are still returned when one fails.
std::vector<Bytes> SentBytes(const FakeLssBus& bus) {
    std::vector<Bytes> frames;
    for (const LinkFrame& frame : bus.sent) {
        EXPECT_EQ(frame.id, 0x7E5u);
        EXPECT_EQ(frame.size, 8u);
        frames.emplace_back(frame.data.begin(), frame.data.end());
    }
    return frames;
}

TEST(LssMasterFrames, EachServiceSendsItsFrames) {
    // kA lies inside both ranges (revision 0x10002 in 0x10000..0x1FFFF, serial 1 in 1..0x100), so
    // the identify case counts one answer.
    const LssIdentityRange range{0x123, 0x4567, 0x10000, 0x1FFFF, 1, 0x100};
    struct Case {
        const char* name;
        std::function<void(LssMaster&)> call;
        std::vector<Bytes> frames;
    };
    // Byte 0 is the command, and values follow with the low byte first: product 0x4567 is sent as
    // 67 45, and a delay of 1000 ms (0x03E8) as E8 03. Unused bytes must be zero, since the
    // comparison covers all eight.
    const std::vector<Case> cases = {
        {"switch global configuration",
         [](LssMaster& m) { m.SwitchGlobal(LssMaster::Mode::kConfiguration); },
         {{0x04, 1, 0, 0, 0, 0, 0, 0}}},
        {"switch global waiting",
         [](LssMaster& m) { m.SwitchGlobal(LssMaster::Mode::kWaiting); },
         {{0x04, 0, 0, 0, 0, 0, 0, 0}}},
        {"switch selective",
         [](LssMaster& m) { m.SwitchSelective(kA); },
         {{0x40, 0x23, 0x01, 0, 0, 0, 0, 0},
          {0x41, 0x67, 0x45, 0, 0, 0, 0, 0},
          {0x42, 0x02, 0x00, 0x01, 0, 0, 0, 0},
          {0x43, 0x01, 0, 0, 0, 0, 0, 0}}},
        {"configure node id",
         [](LssMaster& m) { m.ConfigureNodeId(5); },
         {{0x11, 5, 0, 0, 0, 0, 0, 0}}},
        {"configure unconfigured",
         [](LssMaster& m) { m.ConfigureNodeId(0xFF); },
         {{0x11, 0xFF, 0, 0, 0, 0, 0, 0}}},
        {"configure bit timing",
         [](LssMaster& m) { m.ConfigureBitTiming(4); },
         {{0x13, 0, 4, 0, 0, 0, 0, 0}}},
        {"activate bit timing",
         [](LssMaster& m) { m.ActivateBitTiming(milliseconds(1000)); },
         {{0x15, 0xE8, 0x03, 0, 0, 0, 0, 0}}},
        {"store configuration",
         [](LssMaster& m) { m.StoreConfiguration(); },
         {{0x17, 0, 0, 0, 0, 0, 0, 0}}},
        {"inquire identity",
         [](LssMaster& m) { EXPECT_EQ(m.InquireIdentity(), kA); },
         {{0x5A, 0, 0, 0, 0, 0, 0, 0},
          {0x5B, 0, 0, 0, 0, 0, 0, 0},
          {0x5C, 0, 0, 0, 0, 0, 0, 0},
          {0x5D, 0, 0, 0, 0, 0, 0, 0}}},
        {"inquire node id",
         [](LssMaster& m) { EXPECT_EQ(m.InquireNodeId(), 0xFF); },
         {{0x5E, 0, 0, 0, 0, 0, 0, 0}}},
        {"identify remote slaves",
         [&](LssMaster& m) { EXPECT_EQ(m.IdentifyRemoteSlaves(range), 1); },
         {{0x46, 0x23, 0x01, 0, 0, 0, 0, 0},
          {0x47, 0x67, 0x45, 0, 0, 0, 0, 0},
          {0x48, 0, 0, 0x01, 0, 0, 0, 0},
          {0x49, 0xFF, 0xFF, 0x01, 0, 0, 0, 0},
          {0x4A, 1, 0, 0, 0, 0, 0, 0},
          {0x4B, 0, 1, 0, 0, 0, 0, 0}}},
        {"identify non-configured",
         [](LssMaster& m) { EXPECT_EQ(m.IdentifyNonConfigured(), 1); },
         {{0x4C, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLssBus bus;
        FakeSlave slave = Unconfigured(kA);
        // Switch selective is the one case whose first command is 0x40. The others start in
        // configuration state, because a waiting slave does not answer the configure and inquire
        // services.
        slave.configuration = c.frames.front()[0] != 0x40;  // selective finds it waiting
        bus.slaves = {slave};
        LssMaster master(bus);
        c.call(master);
        // Comparing the whole list also catches an extra, missing or reordered frame.
        EXPECT_EQ(SentBytes(bus), c.frames);
    }
}

TEST(LssMasterFrames, ServicesChangeTheSlave) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kA), Unconfigured(kB)};
    LssMaster master(bus);
    // From here on kB alone is in configuration state, so the services below, which carry no
    // address, reach it and leave kA alone.
    master.SwitchSelective(kB);
    EXPECT_FALSE(bus.slaves[0].configuration);
    EXPECT_TRUE(bus.slaves[1].configuration);
    master.ConfigureNodeId(9);
    master.ConfigureBitTiming(4);
    master.StoreConfiguration();
    master.ActivateBitTiming(milliseconds(50));
    // The new node id becomes active on this switch; until then it is pending.
    master.SwitchGlobal(LssMaster::Mode::kWaiting);
    EXPECT_EQ(bus.slaves[1].nodeId, 9);
    // The store came before the switch to waiting, so the id stored is the pending one, not the
    // 0xFF that was still active.
    EXPECT_EQ(bus.slaves[1].storedId, 9);
    EXPECT_EQ(bus.slaves[1].pendingTableIndex, 4);
    EXPECT_EQ(bus.slaves[1].activatedDelay, 50);
    EXPECT_EQ(bus.slaves[0].nodeId, 0xFF);
}

TEST(LssMasterErrors, RefusalsAndSilenceInWords) {
    struct Case {
        const char* name;
        // Changes the slave before it is copied onto the bus; a change to the local object after
        // that would not reach the model.
        std::function<void(FakeSlave&)> setup;
        std::function<void(LssMaster&)> call;
        LssError::Kind kind;
        // The slave's own error code for a refusal, and 0 where no slave answered.
        std::uint8_t errorCode;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"automatic bit rate refused", [](FakeSlave&) {},
         [](LssMaster& m) { m.ConfigureBitTiming(9); }, LssError::Kind::kRefused, 1,
         "table index 9 (automatic bit rate detection): bit rate not supported"},
        {"rate the slave lacks",
         [](FakeSlave& s) {
             // Index 0 is missing from this set, so the slave refuses 1000 kbit/s. The case above
             // needs no setup, because index 9 is not in the model's default set either.
             s.tableIndexes = {2, 3, 4};
         },
         [](LssMaster& m) { m.ConfigureBitTiming(0); }, LssError::Kind::kRefused, 1,
         "table index 0 (1000 kbit/s): bit rate not supported"},
        {"store not supported", [](FakeSlave& s) { s.storeError = 1; },
         [](LssMaster& m) { m.StoreConfiguration(); }, LssError::Kind::kRefused, 1,
         "store configuration: storing not supported (error code 1)"},
        {"store media error", [](FakeSlave& s) { s.storeError = 2; },
         [](LssMaster& m) { m.StoreConfiguration(); }, LssError::Kind::kRefused, 2,
         "storage media access error (error code 2)"},
        {"nobody in configuration", [](FakeSlave& s) { s.configuration = false; },
         [](LssMaster& m) { m.ConfigureNodeId(3); }, LssError::Kind::kNoAnswer, 0,
         "no LSS slave in configuration state answered configure node id 3"},
        {"inquire without a slave", [](FakeSlave& s) { s.configuration = false; },
         [](LssMaster& m) { m.InquireNodeId(); }, LssError::Kind::kNoAnswer, 0,
         "answered inquire node id"},
        {"selective of an unknown identity", [](FakeSlave&) {},
         [](LssMaster& m) { m.SwitchSelective(kOther); }, LssError::Kind::kNoAnswer, 0,
         "no LSS slave with vendor 0x00000123, product 0x00009999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLssBus bus;
        FakeSlave slave = Unconfigured(kA);
        // Configuration state is the starting point for every case; the setups that need silence
        // take it away again.
        slave.configuration = true;
        c.setup(slave);
        bus.slaves = {slave};
        LssMaster master(bus);
        try {
            c.call(master);
            // Reached when the call returns normally; without it a service that reports no error
            // would pass the test.
            ADD_FAILURE() << "no LssError";
        } catch (const LssError& error) {
            EXPECT_EQ(error.GetKind(), c.kind);
            EXPECT_EQ(error.ErrorCode(), c.errorCode);
            // Searches for a part of the message, so the cases fix the words that matter and leave
            // the rest of the text free.
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
    }
}

TEST(LssMasterErrors, ArgumentsOutsideTheirRange) {
    FakeLssBus bus;
    LssMaster master(bus);
    EXPECT_THROW(master.ConfigureNodeId(0), std::invalid_argument);
    // 128 is one above the highest node id, 127. The value 0xFF is accepted, as the configure
    // unconfigured case shows.
    EXPECT_THROW(master.ConfigureNodeId(128), std::invalid_argument);
    // The delay travels in 16 bits, so 65535 ms is the most that fits.
    EXPECT_THROW(master.ActivateBitTiming(milliseconds(65536)), std::invalid_argument);
    LssIdentityRange upsideDown;
    upsideDown.serialLow = 5;
    upsideDown.serialHigh = 4;
    EXPECT_THROW(master.IdentifyRemoteSlaves(upsideDown), std::invalid_argument);
    AssignOptions options;
    options.firstNodeId = 0;
    EXPECT_THROW(master.AssignAll(options), std::invalid_argument);
    // The arguments are checked before anything is sent: a refused call leaves the bus untouched.
    EXPECT_TRUE(bus.sent.empty());
}

TEST(LssFastscan, FindsEveryUnconfiguredSlaveWhileSeveralAnswerEachStep) {
    FakeLssBus bus;
    // The bus order differs from the expected result on purpose. A step is answered by the slaves
    // whose bit is 0, so the lowest identity wins each round and the result comes out sorted.
    // kOther has a node id and stays out of the scan.
    bus.slaves = {Unconfigured(kC), Configured(kOther, 4), Unconfigured(kB), Unconfigured(kA)};
    LssMaster master(bus);
    EXPECT_EQ(master.FastscanAll(), (std::vector<LssIdentity>{kA, kB, kC}));
    // One reset and 4 x 33 steps per node, and the closing reset nobody answers.
    EXPECT_EQ(bus.FastscanRequests(), 3u * 133u + 1u);
    for (const FakeSlave& slave : bus.slaves) {
        // A found node is left in configuration state, which keeps it out of the next round.
        // FastscanAll has to put all of them back to waiting at the end.
        EXPECT_FALSE(slave.configuration);
        EXPECT_EQ(slave.nodeId, slave.identity == kOther ? 4 : 0xFF);
    }
}

TEST(LssFastscan, KnownFieldsAreOnlyConfirmed) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kOther), Unconfigured(kB)};
    LssMaster master(bus);
    FastscanOptions known;
    // kOther has the same vendor and passes the first confirmation; it drops out at the product
    // code, which leaves kB alone for the revision and serial.
    known.Know(LssField::kVendorId, kB.vendorId).Know(LssField::kProductCode, kB.productCode);
    EXPECT_EQ(master.Fastscan(known), kB);
    // The reset, one confirmation each for vendor and product, 33 steps each for
    // revision and serial.
    EXPECT_EQ(bus.FastscanRequests(), 1u + 1u + 1u + 33u + 33u);
    // A single Fastscan leaves the node it found in configuration state, ready for the services
    // that follow.
    EXPECT_TRUE(bus.slaves[1].configuration);
    EXPECT_FALSE(bus.slaves[0].configuration);
}

TEST(LssFastscan, KnownBitsOfAFieldAreNotAsked) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kC)};
    LssMaster master(bus);
    FastscanOptions known;
    known.knownValue[3] = 0x80000000;
    // Set mask bits mark known value bits. The serial's upper half is given as 0x8000, so the scan
    // asks for 16 bits and one confirmation, 17 steps in place of 33. The total is 1 + 99 + 17 =
    // 117.
    known.knownMask[3] = 0xFFFF0000;
    EXPECT_EQ(master.Fastscan(known), kC);
    EXPECT_EQ(bus.FastscanRequests(), 1u + 3u * 33u + 17u);
}

TEST(LssFastscan, KnownFieldsThatMatchNoSlaveFailTheScan) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kA)};
    LssMaster master(bus);
    FastscanOptions known;
    // kA answers the reset, so an unconfigured node is known to exist, but its product code is
    // 0x4567 and the confirmation stays silent. That makes it a failed scan and not an empty
    // result.
    known.Know(LssField::kProductCode, 0x7777);
    known.attempts = 2;
    try {
        master.Fastscan(known);
        ADD_FAILURE() << "no LssError";
    } catch (const LssError& error) {
        EXPECT_EQ(error.GetKind(), LssError::Kind::kScanFailed);
        EXPECT_NE(std::string(error.what()).find("in each of 2 attempts"), std::string::npos);
    }
}

TEST(LssFastscan, NoAnswerToTheResetMeansNoUnconfiguredNode) {
    FakeLssBus bus;
    FakeSlave silent = Unconfigured(kA);
    silent.silent = true;
    // Neither slave answers the reset, one because it has a node id and the other because it is
    // silent. To the master both look like an empty bus, which is no error.
    bus.slaves = {Configured(kB, 3), silent};
    LssMaster master(bus);
    EXPECT_EQ(master.Fastscan(), std::nullopt);
    EXPECT_EQ(bus.FastscanRequests(), 1u);
    EXPECT_TRUE(master.AssignAll({}).empty());
    // The resets' silence took the answer time-out, not a step's.
    EXPECT_EQ(master.Statistics().failedWaits, 2u);
    EXPECT_EQ(master.Statistics().silentSteps, 0u);
}

TEST(LssFastscan, SilentSlaveIsPassedOver) {
    FakeLssBus bus;
    FakeSlave silent = Unconfigured(kA);
    silent.silent = true;
    // The silent kA has the lower identity and would have been found first, so getting kC shows
    // that it had no part in the scan.
    bus.slaves = {silent, Unconfigured(kC)};
    LssMaster master(bus);
    EXPECT_EQ(master.Fastscan(), kC);
}

TEST(LssFastscan, LateDuplicateAnswersAreNotTakenForTheNextStep) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kC), Unconfigured(kA), Unconfigured(kB)};
    for (FakeSlave& slave : bus.slaves) {
        // Two of the three copies arrive after the wait for their step has ended. Left in the
        // queue, they would count as the answer to the next step, and a bit that met silence, such
        // as bit 31 of kC's serial, would be read as 0 instead of 1.
        slave.copies = 3;
    }
    LssMaster master(bus);
    EXPECT_EQ(master.FastscanAll(), (std::vector<LssIdentity>{kA, kB, kC}));
    // The same count as without duplicates, so no step or attempt had to be repeated.
    EXPECT_EQ(bus.FastscanRequests(), 3u * 133u + 1u);
}

TEST(LssIdentify, CountsEveryAnswerInTheWindow) {
    FakeLssBus bus;
    bus.slaves = {Unconfigured(kA), Configured(kB, 2), Unconfigured(kC), Unconfigured(kOther)};
    LssMaster master(bus);
    // kA, kB and kC match. kB counts although it has a node id, since this service asks for the
    // identity alone; kOther fails on its product code.
    EXPECT_EQ(master.IdentifyRemoteSlaves({0x123, 0x4567, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF}), 3);
    // Both bounds are inclusive: with low equal to high, the range holds exactly kB.
    EXPECT_EQ(master.IdentifyRemoteSlaves({0x123, 0x4567, 0x10002, 0x10002, 2, 2}), 1);
    // The range lies between kB's revision 0x10002 and kC's 0x20000. No answer is a count of 0
    // here, not an error.
    EXPECT_EQ(master.IdentifyRemoteSlaves({0x123, 0x4567, 0x10003, 0x1FFFF, 0, 0xFFFFFFFF}), 0);
    EXPECT_EQ(master.IdentifyNonConfigured(), 3);
}

TEST(LssSlowscan, FindsEverySlaveInTheRangeByBinarySearch) {
    FakeLssBus bus;
    // kC has a node id and is still found, unlike in a fastscan, because the slowscan narrows its
    // range by identity. kOther is left out by its product code.
    bus.slaves = {Configured(kC, 7), Unconfigured(kOther), Unconfigured(kB), Unconfigured(kA)};
    LssMaster master(bus);
    const LssIdentityRange all{0x123, 0x4567, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF};
    EXPECT_EQ(master.SlowscanAll(all), (std::vector<LssIdentity>{kA, kB, kC}));
    EXPECT_TRUE(master.SlowscanAll({0x123, 0x4567, 0x30000, 0x40000, 0, 0xFFFFFFFF}).empty());
    for (const FakeSlave& slave : bus.slaves) {
        EXPECT_FALSE(slave.configuration);
    }
    // Serial 2 as the low bound excludes kA, while kB and kC both match. The lower revision is
    // found first, so the result is kB.
    EXPECT_EQ(master.Slowscan({0x123, 0x4567, 0x10002, 0xFFFFFFFF, 2, 0xFFFFFFFF}), kB);
    EXPECT_TRUE(bus.slaves[2].configuration);
    EXPECT_FALSE(bus.slaves[3].configuration);
    // No slave has product code 1, and a range without a match gives an empty result instead of an
    // exception.
    EXPECT_EQ(master.Slowscan({0x123, 0x1, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF}), std::nullopt);
}

TEST(LssAssignAll, GivesEachNodeTheNextFreeIdAndStores) {
    FakeLssBus bus;
    bus.slaves = {Configured(kOther, 6), Unconfigured(kC), Unconfigured(kA), Unconfigured(kB)};
    LssMaster master(bus);
    AssignOptions options;
    options.firstNodeId = 5;
    // Counting starts at 5 and steps over 6, which kOther uses, so the three nodes get 5, 7 and 8
    // in the order of their identities.
    options.taken.set(6);
    options.store = true;
    std::vector<AssignedNode> heard;
    const auto assigned =
        master.AssignAll(options, [&](const AssignedNode& node) { heard.push_back(node); });
    // Fatal on a wrong size, because the loop below indexes into the result.
    ASSERT_EQ(assigned.size(), 3u);
    const std::vector<std::pair<LssIdentity, std::uint8_t>> expected = {{kA, 5}, {kB, 7}, {kC, 8}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(assigned[i].identity, expected[i].first);
        EXPECT_EQ(assigned[i].nodeId, expected[i].second);
        EXPECT_TRUE(assigned[i].stored);
        EXPECT_EQ(heard[i].nodeId, expected[i].second);
    }
    for (const FakeSlave& slave : bus.slaves) {
        EXPECT_FALSE(slave.configuration);
        EXPECT_NE(slave.nodeId, 0xFF);
        // kOther had its id before the call and took no part in it, so nothing was stored there.
        if (!(slave.identity == kOther)) {
            EXPECT_EQ(slave.storedId, slave.nodeId);
        }
    }
}

TEST(LssAssignAll, RefusedStoreEndsTheLoopWithTheNodeConfigured) {
    FakeLssBus bus;
    FakeSlave refusing = Unconfigured(kA);
    refusing.storeError = 1;
    bus.slaves = {refusing, Unconfigured(kB)};
    LssMaster master(bus);
    AssignOptions options;
    options.firstNodeId = 10;
    options.store = true;
    std::vector<AssignedNode> heard;
    try {
        // The exception takes the return value with it, so the callback is how the caller learns
        // that a node did get its id before the loop ended.
        master.AssignAll(options, [&](const AssignedNode& node) { heard.push_back(node); });
        ADD_FAILURE() << "no LssError";
    } catch (const LssError& error) {
        EXPECT_EQ(error.GetKind(), LssError::Kind::kRefused);
        EXPECT_EQ(error.ErrorCode(), 1);
        EXPECT_NE(std::string(error.what()).find("storing not supported"), std::string::npos);
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].nodeId, 10);
    // kA is reported with its id but marked as not stored: it runs as node 10, and the store is
    // what was refused.
    EXPECT_FALSE(heard[0].stored);
    EXPECT_EQ(bus.slaves[0].nodeId, 10);
    // The failed node is put back to waiting, and kB, whose turn never came, keeps 0xFF.
    EXPECT_FALSE(bus.slaves[0].configuration);
    EXPECT_EQ(bus.slaves[1].nodeId, 0xFF);
}

TEST(LssAssignAll, EndsCleanlyWhenIdsRunOutOrANodeIgnoresItsId) {
    {
        FakeLssBus bus;
        bus.slaves = {Unconfigured(kA), Unconfigured(kB)};
        LssMaster master(bus);
        AssignOptions options;
        options.firstNodeId = 126;
        // 126 goes to kA, and 127 is taken, so nothing is left for kB.
        options.taken.set(127);
        try {
            master.AssignAll(options);
            ADD_FAILURE() << "no LssError";
        } catch (const LssError& error) {
            EXPECT_EQ(error.GetKind(), LssError::Kind::kNoFreeNodeId);
        }
        EXPECT_EQ(bus.slaves[0].nodeId, 126);
        EXPECT_EQ(bus.slaves[1].nodeId, 0xFF);
        // kB keeps 0xFF and must not stay in configuration state, where later services without an
        // address would reach it.
        EXPECT_FALSE(bus.slaves[1].configuration);
    }
    {
        FakeLssBus bus;
        FakeSlave stubborn = Unconfigured(kA);
        // The slave keeps 0xFF on the switch to waiting and so would answer the next scan with the
        // same identity. AssignAll has to notice this, or it would go on finding the same node.
        stubborn.takesId = false;
        bus.slaves = {stubborn};
        LssMaster master(bus);
        try {
            master.AssignAll({});
            ADD_FAILURE() << "no LssError";
        } catch (const LssError& error) {
            EXPECT_EQ(error.GetKind(), LssError::Kind::kScanFailed);
            EXPECT_NE(std::string(error.what()).find("did not take the id"), std::string::npos);
        }
        EXPECT_FALSE(bus.slaves[0].configuration);
    }
}

TEST(LssTiming, DefaultsFromTheBitRateAndTable0) {
    // Untimed (0) gives the base of 25 ms, and a bit rate adds time for the frames: 1 ms at 1
    // Mbit/s, 5 ms at 125 kbit/s and 54 ms at 10 kbit/s. An unknown rate gets 80 ms, more than the
    // slowest rate listed here needs.
    const std::vector<std::pair<std::optional<std::uint32_t>, long>> steps = {
        {std::nullopt, 80}, {0, 25}, {1000000, 26}, {125000, 30}, {10000, 79}};
    for (const auto& [rate, ms] : steps) {
        EXPECT_EQ(DefaultStepTimeout(rate).count(), ms) << (rate ? *rate : -1);
    }
    EXPECT_GT(DefaultLssTimeouts(125000).store, DefaultLssTimeouts(125000).answer);
    // -1 marks a rate without a table index: 100 kbit/s is not in the table, and neither is 0.
    const std::vector<std::pair<std::uint32_t, int>> table = {
        {1000000, 0}, {800000, 1}, {500000, 2}, {250000, 3},  {125000, 4},
        {50000, 6},   {20000, 7},  {10000, 8},  {100000, -1}, {0, -1}};
    for (const auto& [rate, index] : table) {
        const auto found = BitTimingIndexOf(rate);
        EXPECT_EQ(found ? *found : -1, index) << rate;
        if (found) {
            // The two lookups have to be inverses of each other for every rate that has an index.
            EXPECT_EQ(BitRateOfTimingIndex(*found), rate);
        }
    }
    // Index 5 has no rate, and index 9 selects automatic detection, so neither can be turned into
    // a number.
    EXPECT_EQ(BitRateOfTimingIndex(5), std::nullopt);
    EXPECT_EQ(BitRateOfTimingIndex(9), std::nullopt);
}

}  // namespace
}  // namespace tavikcan::lss_test
