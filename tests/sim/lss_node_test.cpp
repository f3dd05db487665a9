// Nodes as LSS slaves on a running simulator, driven by frames through a socketcand
// client as an LSS master would: unconfigured nodes, fastscan, node ids, the store file
// across a restart, and the bit-rate switch, on an untimed and on a timed bus.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lss/lss_store.h"
#include "sim_fixture.h"
#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/unconfigured_nodes.h"

namespace sim_test {
namespace {

// The first built-in unconfigured node gets this serial and the later ones count up from it:
// 0x00200001, 0x00200002 and so on. The tests find nodes by these numbers, so they depend on the
// order of adding.
constexpr std::uint32_t kUnconfiguredSerial1 = sim::kUnconfiguredSerialBase + 1;
// How long a fastscan step waits for an answer before it takes the silence for a "1".
// Generous for a loaded machine: an answer comes within a millisecond or two.
constexpr std::chrono::milliseconds kStepTimeout = 400ms;

// A file that is missing reads as an empty string, so a test then fails on the text it looks for
// and not in here.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A temporary directory of the test's own, removed afterwards.
class TemporaryDirectory {
  public:
    // Needs a running test, as current_test_info is null outside of one. The name holds suite and
    // test, parameter included, so the untimed and the timed run of one test do not share a store
    // file.
    TemporaryDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("tavikcan_lss_") + info->test_suite_name() + "_" + info->name();
        // Names of parameterized tests contain slashes, which would otherwise turn into nested
        // directories: "UntimedAndTimed/LssOnTheBus" becomes "UntimedAndTimed_LssOnTheBus".
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        // An aborted run leaves its directory behind, and a store file in it would give nodes
        // their ids before the test has set any.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryDirectory() {
        // The overload with an error code does not throw for a failed removal, which in a
        // destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// An LSS master made of frames: what `tavikcan lss` will do, step by step.
class FrameMaster {
  public:
    explicit FrameMaster(SocketcandClient& client) : client_(client) {}

    // Sends without waiting, for commands that LSS slaves do not answer, such as 04 (switch state
    // global) and 15 (activate bit timing).
    void Send(const std::string& hex) { client_.SendFrame(sim::kLssMasterId, Bytes(hex)); }
    // The next answer on 0x7E4, if one comes within `timeout`.
    std::optional<std::string> Answer(std::chrono::milliseconds timeout = kWait) {
        auto frame = client_.NextFrame(sim::kLssSlaveId, timeout);
        if (!frame) {
            return std::nullopt;
        }
        return HexText(frame->data);
    }
    std::optional<std::string> Request(const std::string& hex,
                                       std::chrono::milliseconds timeout = kWait) {
        Send(hex);
        return Answer(timeout);
    }

    // One fastscan request: whether anybody answered.
    bool Fastscan(std::uint32_t id_number, std::uint8_t bit, std::uint8_t sub, std::uint8_t next) {
        // LSS numbers travel low byte first: 0x00200001 goes out as 01 00 20 00. The text is 23
        // characters for eight bytes, well within the buffer.
        char text[64];
        std::snprintf(text, sizeof text, "51 %02X %02X %02X %02X %02X %02X %02X", id_number & 0xFF,
                      (id_number >> 8) & 0xFF, (id_number >> 16) & 0xFF, id_number >> 24, bit, sub,
                      next);
        // Silence is a regular result here and costs the full kStepTimeout, so a scan takes 400 ms
        // for every 1 bit it finds. Slaves that match together send the same frame, hence one
        // fixed answer to compare with.
        auto answer = Request(text, kStepTimeout);
        EXPECT_TRUE(!answer || *answer == "4F 00 00 00 00 00 00 00") << *answer;
        return answer.has_value();
    }
    // A fastscan for a product whose vendor and product code are known: those two are
    // confirmed at once, revision and serial number found bit by bit. The slave found is
    // in the configuration state afterwards.
    std::optional<sim::LssIdentity> ScanKnownProduct(std::uint32_t vendor, std::uint32_t product) {
        // Bit check 0x80 asks whether any slave without an id is there and sets the slaves back to
        // the first part of the identity. Without it they could still expect a later part from an
        // earlier scan and stay silent.
        if (!Fastscan(0, 0x80, 0, 0)) {
            return std::nullopt;  // no unconfigured slave
        }
        sim::LssIdentity found{vendor, product, 0, 0};
        EXPECT_TRUE(Fastscan(vendor, 0, 0, 1));
        EXPECT_TRUE(Fastscan(product, 0, 1, 2));
        for (std::uint8_t sub = 2; sub < 4; ++sub) {
            std::uint32_t value = 0;
            // From the top bit down, slaves compare their number with `value` in bits 31 to `bit`,
            // the asked bit being 0. An answer leaves it 0, silence makes it 1. For serials
            // 0x00200001 and 0x00200002, bit 21 is silent and sets 0x00200000; at bit 1 only the
            // first answers, which drops the second; bit 0 is silent and gives 0x00200001. A 0
            // wins wherever slaves differ, so the lowest number is found.
            for (int bit = 31; bit >= 0; --bit) {
                // Passing `sub` as the next part too keeps the slaves on the same number while its
                // bits are being tried.
                if (!Fastscan(value, static_cast<std::uint8_t>(bit), sub, sub)) {
                    value |= std::uint32_t{1} << bit;
                }
            }
            // With bit 0 the whole number is compared, and a match moves the slave on to the next
            // part: from 2 to 3, then from 3 to 0. That wrap to a lower part ends the scan and
            // puts the slave into configuration.
            EXPECT_TRUE(Fastscan(value, 0, sub, static_cast<std::uint8_t>((sub + 1) % 4)));
            (sub == 2 ? found.revision : found.serial) = value;
        }
        return found;
    }
    // The identity goes out in four frames, 40 to 43, for vendor, product, revision and serial. A
    // slave answers 44 only after the last one and only if all four matched, so a single answer is
    // awaited after the loop.
    void SwitchSelective(const sim::LssIdentity& identity) {
        const std::uint32_t values[4] = {identity.vendor_id, identity.product_code,
                                         identity.revision, identity.serial};
        for (int i = 0; i < 4; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X 00 00 00", 0x40 + i,
                          values[i] & 0xFF, (values[i] >> 8) & 0xFF, (values[i] >> 16) & 0xFF,
                          values[i] >> 24);
            Send(text);
        }
        EXPECT_EQ(Answer(), "44 00 00 00 00 00 00 00");
    }
    // How many answers come within kQuiet (identical answers of several slaves merge).
    std::size_t CountAnswers() {
        std::size_t count = 0;
        // The first answer gets the long wait; after it a short silence ends the count. With no
        // answer at all the result is 0 after kWait.
        while (Answer(count == 0 ? kWait : kQuiet)) {
            ++count;
        }
        return count;
    }

  private:
    // Only a reference: the client has to outlive the master, so a test that replaces its client
    // needs a new master as well.
    SocketcandClient& client_;
};

// Untimed, and 125 kbit/s.
class LssOnTheBus : public SimFixture, public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    sim::SimulatorOptions Options() {
        sim::SimulatorOptions options = TestOptions();
        options.bit_rate = GetParam();
        // The callback writes into the fixture's log, so the simulator must not outlive the
        // fixture. The mutex lets lines arrive while a test is searching the log.
        options.log = [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
            log_added_.notify_all();
        };
        return options;
    }
    // Node 5 (configured) and `unconfigured` built-in nodes without an id.
    void Start(sim::SimulatorOptions options, int unconfigured) {
        // The new simulator is built before the old one held in sim_ is destroyed. A caller that
        // still has a running one stops it first, as Restart and the store test do.
        sim_ = std::make_unique<sim::Simulator>(options);
        sim_->AddDefaultNode(5);
        for (int i = 0; i < unconfigured; ++i) {
            sim_->AddUnconfiguredNode();
        }
        sim_->Start();
    }
    void Restart(sim::SimulatorOptions options, int unconfigured) {
        // Stopping and destroying the old simulator drops everything its nodes held in memory.
        // What the new nodes know of earlier settings can then come only from the file named in
        // options.lss_store.
        sim_->Stop();
        sim_.reset();
        Start(std::move(options), unconfigured);
    }
    sim::Node Unconfigured(std::uint32_t serial) {
        // Looked up by identity because nodes without an id all share kUnconfiguredNodeId. The
        // serial must belong to a built-in node already added.
        auto node = sim_->FindNodeByIdentity(
            {sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision, serial});
        EXPECT_TRUE(node);
        return *node;
    }
};

TEST_P(LssOnTheBus, UnconfiguredNodesSendNothingButLssAnswers) {
    // Atomic, so that the observer may count on another thread while the test reads.
    std::atomic<int> unexpected{0};
    // Built here and not through Start, because the observer has to be in place before the
    // simulator runs; otherwise a frame sent at boot-up would go uncounted.
    sim_ = std::make_unique<sim::Simulator>(Options());
    sim_->AddFrameObserver([&](const sim::CanFrame& frame) {
        // Node 5's and LSS frames only: nobody else has an id to send with.
        const bool node5 = (frame.id & 0x7F) == 5 && frame.id != sim::kLssSlaveId;
        // The low seven bits of an id name the node: 0x705 and 0x185 both give 5. The remaining
        // exceptions are frames the test sends itself, NMT on 0x000 and requests on the LSS
        // master's id.
        if (!node5 && frame.id != sim::kLssSlaveId && frame.id != sim::kLssMasterId &&
            frame.id != 0x000 && frame.id != 0x605) {
            ++unexpected;
        }
    });
    sim_->AddDefaultNode(5);
    for (int i = 0; i < 3; ++i) {
        sim_->AddUnconfiguredNode();
    }
    sim_->Start();
    auto client = RawClient();
    FrameMaster master(*client);

    // NodeIds lists only nodes that have an id, while Nodes below returns the three others too.
    EXPECT_EQ(sim_->NodeIds(), std::vector<std::uint8_t>{5});
    for (const sim::Node& node : sim_->Nodes()) {
        if (!node.Configured()) {
            EXPECT_EQ(node.Id(), sim::kUnconfiguredNodeId);
            EXPECT_EQ(node.State(), sim::NmtState::kBootUp);
        }
    }
    // NMT to everybody and a reset of communication: no boot-up, no heartbeat, no reaction.
    client->SendFrame(0x000, {0x82, 0x00});
    ASSERT_TRUE(client->NextFrame(0x705));
    client->SendFrame(0x000, {0x01, 0x00});
    ASSERT_TRUE(client->NextFrame(0x185));  // node 5 operational: the command went through
    // Read only after node 5 has reacted to both broadcasts, so the unconfigured node has had its
    // chance to react and is still in boot-up.
    EXPECT_EQ(Unconfigured(kUnconfiguredSerial1).State(), sim::NmtState::kBootUp);
    // The three identical answers are one frame on the bus.
    master.Send("4C 00 00 00 00 00 00 00");
    EXPECT_EQ(master.CountAnswers(), 1u);
    // The fastscan's presence question: with bit check 80 the number in the first four bytes does
    // not matter, so all three slaves answer.
    master.Send("51 00 00 00 00 80 00 00");
    EXPECT_EQ(master.CountAnswers(), 1u);
    // Configured node 5 is an LSS slave too, and not a non-configured one.
    master.SwitchSelective({sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision,
                            sim::kBuiltInSerialBase + 5});
    // 5E inquires the node id and is answered only in the configuration state, which the selective
    // switch has just brought about. The id comes back in the second byte.
    EXPECT_EQ(master.Request("5E 00 00 00 00 00 00 00"), "5E 05 00 00 00 00 00 00");
    EXPECT_EQ(unexpected.load(), 0);
    // Nothing has taken node 5 out of LSS configuration yet, and it serves SDO requests all the
    // same.
    EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_P(LssOnTheBus, FastscanSetIdStoreRestartAndSwitchTheBitRate) {
    TemporaryDirectory directory;
    sim::SimulatorOptions options = Options();
    options.lss_store = directory.Path() / "lss-store.txt";
    Start(options, 2);
    auto client = RawClient();
    FrameMaster master(*client);

    // Fastscan finds the lowest identity of the two.
    const auto found = master.ScanKnownProduct(sim::kBuiltInVendorId, sim::kBuiltInProductCode);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->revision, sim::kBuiltInRevision);
    EXPECT_EQ(found->serial, kUnconfiguredSerial1);
    sim::Node first = Unconfigured(kUnconfiguredSerial1);
    // Only the slave the scan ended on may be in configuration, since the commands that follow
    // carry no address. Were the second one in that state too, both would take id 10.
    EXPECT_EQ(first.LssSlaveState(), sim::LssState::kConfiguration);
    EXPECT_EQ(Unconfigured(kUnconfiguredSerial1 + 1).LssSlaveState(), sim::LssState::kWaiting);

    // Id 10, stored, then the switch to waiting: it boots with it.
    EXPECT_EQ(master.Request("11 0A 00 00 00 00 00 00"), "11 00 00 00 00 00 00 00");
    // FF means no active id: the 10 just set (0A) is only pending until the slave goes back to
    // waiting.
    EXPECT_EQ(master.Request("5E 00 00 00 00 00 00 00"), "5E FF 00 00 00 00 00 00");
    EXPECT_EQ(master.Request("17 00 00 00 00 00 00 00"), "17 00 00 00 00 00 00 00");
    // The file must be written by the time the 17 is answered, and it holds the pending id 10
    // although the node still reports FF.
    EXPECT_NE(ReadFile(options.lss_store).find("serial=0x00200001 node-id=10"), std::string::npos)
        << ReadFile(options.lss_store);
    // 04 00 sends all slaves to waiting. For a slave without an active id but with a pending one
    // this starts it under that id, so its boot-up comes on 0x700 + 10 = 0x70A.
    master.Send("04 00 00 00 00 00 00 00");
    auto boot_up = client->NextFrame(0x70A);
    ASSERT_TRUE(boot_up);
    EXPECT_EQ(boot_up->data, Bytes("00"));
    // The handle was fetched while the node had no id and still refers to it after the change.
    EXPECT_EQ(first.Id(), 10);
    EXPECT_EQ(sim_->NodeIds(), (std::vector<std::uint8_t>{5, 10}));
    auto device_type = client->Sdo(10, Bytes("40 00 10 00 00 00 00 00"));
    ASSERT_TRUE(device_type);
    EXPECT_EQ(HexText(*device_type), "43 00 10 00 91 01 03 00");
    // Entry 0x1200 sub 1 holds the COB-ID of SDO requests to the node, 0x600 + 10.
    EXPECT_EQ(first.ReadUnsigned(0x1200, 1), 0x60Au);  // its COB-IDs follow the id
    // The other one still has none.
    master.Send("4C 00 00 00 00 00 00 00");
    EXPECT_EQ(master.CountAnswers(), 1u);

    // A restarted simulator starts it as node 10: boot-up, SDO.
    client.reset();
    // The same options name the same store file, and the new nodes get the same serials as before.
    // The serial is what ties the stored id 10 to the first of them.
    Restart(options, 2);
    EXPECT_EQ(sim_->NodeIds(), (std::vector<std::uint8_t>{5, 10}));
    EXPECT_EQ(sim_->GetNode(10).Identity().serial, kUnconfiguredSerial1);
    client = RawClient();
    // The first master refers to the client that was destroyed before the restart.
    FrameMaster again(*client);
    EXPECT_TRUE(client->Sdo(10, Bytes("40 00 10 00 00 00 00 00")));

    // Every node to 250 kbit/s: all in configuration, configure (one merged answer),
    // activate with a delay; the bus follows once every node switched.
    again.Send("04 01 00 00 00 00 00 00");
    // The third byte is an index into the standard LSS bit-timing table, where 3 is 250 kbit/s.
    again.Send("13 00 03 00 00 00 00 00");
    EXPECT_EQ(again.CountAnswers(), 1u);
    again.Send("15 32 00 00 00 00 00 00");  // 50 ms
    // The activate command has no answer and takes effect only after its delay, so the log line is
    // the sign that the switch is done.
    ASSERT_TRUE(WaitForLog("bus: every node switched to 250000 bit/s"));
    // A node keeps its own rate apart from that of the bus: in the untimed run the nodes say
    // 250000 while the bus stays at 0.
    for (const sim::Node& node : sim_->Nodes()) {
        EXPECT_EQ(node.BitRate(), 250000u);
    }
    if (GetParam() == 0) {
        EXPECT_EQ(sim_->BitRate(), 0u);  // the untimed bus stays untimed
    } else {
        EXPECT_EQ(sim_->BitRate(), 250000u);
    }
    // The same value in both runs, even where the bus itself reports 0.
    EXPECT_EQ(sim_->Bridge().baud, 3u);
    // Back after twice the delay: node 5 answers at the new rate.
    again.Send("04 00 00 00 00 00 00 00");
    // Nodes stay silent for a second delay after the switch, so early requests may go unanswered
    // and are repeated. Node 10 had the same delay, which is why one request to it is enough
    // afterwards.
    EXPECT_TRUE(WaitUntil(
        [&] { return client->Sdo(5, Bytes("40 00 10 00 00 00 00 00"), 500ms).has_value(); }));
    EXPECT_TRUE(client->Sdo(10, Bytes("40 00 10 00 00 00 00 00")));
}

TEST_P(LssOnTheBus, ANodeThatSwitchedAloneIsOffTheBus) {
    Start(Options(), 1);
    auto client = RawClient();
    FrameMaster master(*client);
    // Added while the simulator is already running; node 5 stays at the bus's rate for comparison.
    sim_->AddDefaultNode(6);
    master.SwitchSelective({sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision,
                            sim::kBuiltInSerialBase + 6});
    // Index 4 of the table is 125 kbit/s: the bus's own rate in the timed run, a different one in
    // the untimed run.
    EXPECT_EQ(master.Request("13 00 04 00 00 00 00 00"), "13 00 00 00 00 00 00 00");
    master.Send("15 00 00 00 00 00 00 00");  // no delay
    ASSERT_TRUE(WaitForLog("node 06: runs at"));
    // Kept for the last check: one node switching by itself must not move the bus. It has to be
    // read before SetBitRate below changes the rate.
    const std::uint32_t before = sim_->BitRate();
    EXPECT_EQ(sim_->GetNode(6).BitRate(), 125000u);
    if (GetParam() == 125000) {
        // It is at the bus's rate already: nothing changes for anybody.
        EXPECT_TRUE(client->Sdo(6, Bytes("40 00 10 00 00 00 00 00")));
    } else {
        // On the untimed bus a node set to 125000 does not match the rate 0 and hears nothing,
        // while node 5 goes on answering.
        EXPECT_FALSE(client->Sdo(6, Bytes("40 00 10 00 00 00 00 00"), kQuiet));
        EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
        // The bus moves to its rate: it is back (the others run at whatever the bus does).
        sim_->SetBitRate(125000);
        EXPECT_TRUE(client->Sdo(6, Bytes("40 00 10 00 00 00 00 00")));
        EXPECT_EQ(sim_->BitRate(), 125000u);
    }
    EXPECT_EQ(before, GetParam());
}

TEST_P(LssOnTheBus, ResetCommunicationActivatesAConfiguredNodesPendingId) {
    Start(Options(), 0);
    auto client = RawClient();
    FrameMaster master(*client);
    master.SwitchSelective({sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision,
                            sim::kBuiltInSerialBase + 5});
    EXPECT_EQ(master.Request("11 20 00 00 00 00 00 00"), "11 00 00 00 00 00 00 00");
    master.Send("04 00 00 00 00 00 00 00");
    // Pending only: still node 5.
    EXPECT_TRUE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00")));
    // Unlike a node without an id, one that already has an id keeps it when it returns to waiting.
    // The new one, 0x20, waits for a reset of communication.
    EXPECT_EQ(sim_->GetNode(5).PendingNodeId(), 0x20);
    // Command 82 addressed to node 5 alone. The reset makes the pending id active, so the boot-up
    // comes on 0x700 + 0x20 = 0x720.
    client->SendFrame(0x000, {0x82, 0x05});
    ASSERT_TRUE(client->NextFrame(0x720));
    EXPECT_TRUE(client->Sdo(0x20, Bytes("40 00 10 00 00 00 00 00")));
    EXPECT_FALSE(client->Sdo(5, Bytes("40 00 10 00 00 00 00 00"), kQuiet));
    EXPECT_FALSE(sim_->FindNode(5));
    // The default COB-IDs are worked out anew from the id: 0x80 + 0x20 = 0xA0.
    EXPECT_EQ(sim_->GetNode(0x20).ReadUnsigned(0x1014, 0), 0xA0u);  // EMCY COB-ID
    EXPECT_EQ(sim_->GetNode(0x20).Identity().serial, sim::kBuiltInSerialBase + 5);
    // Back to none: it falls silent, LSS only.
    master.SwitchSelective({sim::kBuiltInVendorId, sim::kBuiltInProductCode, sim::kBuiltInRevision,
                            sim::kBuiltInSerialBase + 5});
    // FF as the pending id takes the id away, again only at the next reset.
    EXPECT_EQ(master.Request("11 FF 00 00 00 00 00 00"), "11 00 00 00 00 00 00 00");
    client->SendFrame(0x000, {0x82, 0x20});
    // A node without an id sends no boot-up to wait for, so the list of ids is polled. This was
    // the only node, so the list becomes empty.
    EXPECT_TRUE(WaitUntil([&] { return sim_->NodeIds().empty(); }));
    EXPECT_FALSE(client->Sdo(0x20, Bytes("40 00 10 00 00 00 00 00"), kQuiet));
    master.Send("4C 00 00 00 00 00 00 00");
    // Having lost its id, the node counts as non-configured and answers 4C.
    EXPECT_EQ(master.CountAnswers(), 1u);
}

TEST_P(LssOnTheBus, StoreAnswersWithTheErrorOfItsMedia) {
    TemporaryDirectory directory;
    struct Row {
        const char* name;
        std::filesystem::path store;
        const char* answer;
    };
    // The second byte is the error: 1 when no store is configured, 2 when the file cannot be
    // written, 0 on success. The second row relies on a missing parent directory not being
    // created.
    const Row rows[] = {
        {"no store file", {}, "17 01 00 00 00 00 00 00"},
        {"a directory that does not exist", directory.Path() / "missing" / "store.txt",
         "17 02 00 00 00 00 00 00"},
        {"a file", directory.Path() / "store.txt", "17 00 00 00 00 00 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::SimulatorOptions options = Options();
        options.lss_store = row.store;
        // Empty for the first row only; later rows find the simulator of the row before, which is
        // stopped before Start replaces it.
        if (sim_) {
            sim_->Stop();
        }
        Start(options, 1);
        auto client = RawClient();
        FrameMaster master(*client);
        // Node 5 and the unconfigured node both enter configuration, so both answer the store
        // request with the same frame.
        master.Send("04 01 00 00 00 00 00 00");
        EXPECT_EQ(master.Request("17 00 00 00 00 00 00 00"), row.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(UntimedAndTimed, LssOnTheBus, ::testing::Values(0u, 125000u),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores; 125000
                             // becomes "125k".
                             return info.param == 0 ? std::string("Untimed")
                                                    : std::to_string(info.param / 1000) + "k";
                         });

// --- Setting nodes up ------------------------------------------------------------------

TEST(UnconfiguredNodes, BuiltInOnesHaveDistinctSerialsAndOneProduct) {
    // Not started: adding nodes and reading their identity and objects works without a running
    // bus.
    sim::Simulator simulator(SimFixture::TestOptions());
    sim::UnconfiguredNodes request;
    request.built_in = 3;
    const auto nodes = sim::AddUnconfiguredNodes(simulator, request);
    ASSERT_EQ(nodes.size(), 3u);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].Id(), sim::kUnconfiguredNodeId);
        EXPECT_FALSE(nodes[i].Configured());
        EXPECT_EQ(nodes[i].Identity(),
                  (sim::LssIdentity{sim::kBuiltInVendorId, sim::kBuiltInProductCode,
                                    sim::kBuiltInRevision,
                                    static_cast<std::uint32_t>(kUnconfiguredSerial1 + i)}));
        // The object dictionary must tell the same serial as LSS does, as a master may read
        // either.
        EXPECT_EQ(nodes[i].ReadUnsigned(0x1018, 4), kUnconfiguredSerial1 + i);
    }
    EXPECT_TRUE(simulator.NodeIds().empty());
    EXPECT_FALSE(simulator.FindNode(sim::kUnconfiguredNodeId));
    // One identity, one node: LSS could not tell two apart.
    EXPECT_THROW(simulator.AddUnconfiguredNode(kUnconfiguredSerial1 + 1), sim::SimulatorError);
    // The refused serial used up no number: after three nodes the next one gets the fourth,
    // 0x00200004.
    EXPECT_EQ(simulator.AddUnconfiguredNode().Identity().serial, kUnconfiguredSerial1 + 3);
}

#ifdef TAVIKCAN_SIM_EDS_DIR
TEST(UnconfiguredNodes, AnEdsDeviceHasItsFilesIdentityAndTheSerialGiven) {
    sim::Simulator simulator(SimFixture::TestOptions());
    const std::string eds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/test_device.eds";
    sim::UnconfiguredNodes request;
    request.eds.push_back({eds, 0x1234});
    // With no serial given, the file's own identity is left to apply.
    request.eds.push_back({std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds", {}});
    const auto nodes = sim::AddUnconfiguredNodes(simulator, request);
    ASSERT_EQ(nodes.size(), 2u);
    // test_device.eds: vendor 0xA5C, product 4711, no revision, no serial of its own.
    EXPECT_EQ(nodes[0].Identity(), (sim::LssIdentity{0x00000A5C, 4711, 0, 0x1234}));
    EXPECT_EQ(nodes[0].Id(), sim::kUnconfiguredNodeId);
    EXPECT_EQ(nodes[1].Identity().product_code, 0x401u);
    EXPECT_NE(nodes[1].Description().find("io_device_401.eds"), std::string::npos);
    // The same file with the same serial makes the same identity, which the simulator refuses just
    // as for built-in nodes.
    EXPECT_THROW(simulator.AddUnconfiguredEdsNode(eds, 0x1234), sim::SimulatorError);
}
#endif

TEST(UnconfiguredNodes, CommandLineValues) {
    struct Row {
        const char* text;
        std::string path;
        std::optional<std::uint32_t> serial;
    };
    // What follows the last colon is a serial only if it is a number: "\eds\device.eds" is none,
    // so it stays in the path. 0xFFFFFFFF is the largest serial that fits.
    const Row rows[] = {
        {"unconfigured:device.eds", "device.eds", std::nullopt},
        {"unconfigured:device.eds:17", "device.eds", 17},
        {"unconfigured:device.eds:0x00200001", "device.eds", 0x00200001},
        {"unconfigured:C:\\eds\\device.eds", "C:\\eds\\device.eds", std::nullopt},
        {"unconfigured:C:\\eds\\device.eds:0xFFFFFFFF", "C:\\eds\\device.eds", 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_TRUE(sim::IsUnconfiguredNodeText(row.text));
        const auto device = sim::ParseUnconfiguredNodeText(row.text);
        EXPECT_EQ(device.eds_path, row.path);
        EXPECT_EQ(device.serial, row.serial);
    }
    EXPECT_FALSE(sim::IsUnconfiguredNodeText("5:device.eds"));
    // 0x100000000 and 4294967296 are the same number, one more than 32 bits hold, so the limit is
    // tried in both notations.
    for (const char* bad : {"unconfigured:", "unconfigured::17", "unconfigured:d.eds:0x100000000",
                            "unconfigured:d.eds:4294967296"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(sim::ParseUnconfiguredNodeText(bad), sim::SimulatorError);
    }
    EXPECT_EQ(sim::ParseUnconfiguredCount("3"), 3u);
    EXPECT_EQ(sim::ParseUnconfiguredCount("0x7F"), 127u);
    // Just outside 1 to 127 on both sides, then texts that are no plain number; the trailing space
    // in "3 " is enough to be refused.
    for (const char* bad : {"0", "128", "-1", "x", "", "3 "}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(sim::ParseUnconfiguredCount(bad), sim::SimulatorError);
    }
}

// --- The store file --------------------------------------------------------------------

TEST(LssStoreFile, WhatItWritesItReadsBack) {
    sim::LssStore::Entries entries;
    entries[{0xA5C, 0x401, 0x10000, 0x200001}] = {10, 250000};
    // Neither id nor rate: both have to come back as unset and not as some default.
    entries[{0xA5C, 0x401, 0x10000, 0x200002}] = {sim::kUnconfiguredNodeId, std::nullopt};
    entries[{1, 2, 3, 4}] = {127, std::nullopt};
    const std::string text = sim::LssStore::Format(entries);
    const auto back = sim::LssStore::Parse(text);
    ASSERT_EQ(back.size(), entries.size());
    for (const auto& [key, settings] : entries) {
        // Stops the test if the key is missing, since at() would throw on it.
        ASSERT_EQ(back.count(key), 1u);
        EXPECT_EQ(back.at(key).node_id, settings.node_id);
        EXPECT_EQ(back.at(key).bit_rate, settings.bit_rate);
    }
    EXPECT_NE(text.find("vendor=0x00000A5C product=0x00000401 revision=0x00010000 "
                        "serial=0x00200001 node-id=10 bit-rate=250000\n"),
              std::string::npos)
        << text;
    // The line break right after "unconfigured" shows that an unset bit rate is left out of the
    // line altogether.
    EXPECT_NE(text.find("serial=0x00200002 node-id=unconfigured\n"), std::string::npos);
    // Hand-written: decimal, comments, blank lines, CRLF, keys in any order.
    const auto hand = sim::LssStore::Parse(
        "# mine\r\n\r\n  node-id=3 serial=7 revision=0 product=1 vendor=2608 bit-rate=1000000\r\n");
    ASSERT_EQ(hand.size(), 1u);
    EXPECT_EQ(hand.begin()->second.node_id, 3);
    // Decimal 2608 is 0xA30; the vendor is the first part of the key wherever it stands in the
    // line.
    EXPECT_EQ(std::get<0>(hand.begin()->first), 0xA30u);
}

TEST(LssStoreFile, ALineItCannotTakeIsRefusedWithItsNumber) {
    const std::string good = "vendor=1 product=2 revision=3 serial=4 node-id=5\n";
    const std::pair<std::string, std::string> rows[] = {
        {"vendor=1 product=2 revision=3 node-id=5", "line 2: serial= is missing"},
        {"vendor=1 product=2 revision=3 serial=4", "line 2: node-id= is missing"},
        {"vendor=1 product=2 revision=3 serial=4 node-id=0", "node-id '0' is neither"},
        {"vendor=1 product=2 revision=3 serial=4 node-id=128", "node-id '128' is neither"},
        {"vendor=1 product=2 revision=3 serial=4 node-id=5 bit-rate=100000",
         "bit-rate '100000' is no rate of the bit-timing table"},
        {"vendor=x product=2 revision=3 serial=4 node-id=5", "vendor 'x' is no 32-bit number"},
        {"vendor=0x100000000 product=2 revision=3 serial=4 node-id=5", "is no 32-bit number"},
        {"vendor=1 vendor=1 product=2 revision=3 serial=4 node-id=5", "vendor is given twice"},
        {"vendor=1 product=2 revision=3 serial=4 node-id=5 colour=red", "unknown key 'colour'"},
        {"vendor=1 product=2 revision=3 serial=4 node-id 5", "'node-id' is no KEY=VALUE"},
        {good.substr(0, good.size() - 1), "line 2: this identity has a line already"},
    };
    for (const auto& [line, message] : rows) {
        SCOPED_TRACE(line);
        try {
            sim::LssStore::Parse(good + line + "\n");
            ADD_FAILURE() << "accepted";
        } catch (const sim::SimulatorError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("line 2: "), std::string::npos);
        }
    }
}

TEST(LssStoreFile, TheSimulatorRefusesAFileItCannotParse) {
    TemporaryDirectory directory;
    sim::SimulatorOptions options = SimFixture::TestOptions();
    options.lss_store = directory.Path() / "store.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the simulator looks for it.
    std::ofstream(options.lss_store) << "# fine\nnonsense\n";
    // Constructing with a bad store file does not throw; the file is first reported when a node is
    // added.
    sim::Simulator simulator(options);
    try {
        simulator.AddUnconfiguredNode();
        ADD_FAILURE() << "accepted";
    } catch (const sim::SimulatorError& error) {
        EXPECT_NE(std::string(error.what()).find("store.txt': line 2: 'nonsense' is no KEY=VALUE"),
                  std::string::npos)
            << error.what();
    }
    // The error is not used up by the first report: starting is refused as well, even though no
    // node was added, and the simulator stays stopped.
    EXPECT_THROW(simulator.Start(), sim::SimulatorError);
    EXPECT_FALSE(simulator.Running());
}

}  // namespace
}  // namespace sim_test
