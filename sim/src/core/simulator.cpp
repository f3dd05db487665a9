#include "tavikcan/sim/simulator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "beacon/beacon.h"
#include "bridge/bridge_server.h"
#include "bus/bus.h"
#include "core/client_counter.h"
#include "core/fault_injector.h"
#include "core/logger.h"
#include "lss/lss_store.h"
#include "node/default_device.h"
#include "node/eds_loader.h"
#include "node/node_core.h"
#include "replay/trace_player.h"
#include "tavikcan/net/address.h"
#include "tavikcan/sim/bit_rate.h"

namespace tavikcan::sim {

namespace {

// Length is counted in bytes. Bytes from 0x80 up fail whichever way the platform signs char: as
// negative values they are below the blank, as positive ones above 0x7F.
bool IsPlainName(const std::string& name, std::size_t max_length) {
    if (name.empty() || name.size() > max_length) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '"' && c != '&' && c != '\'';
    });
}

// Called by Start, not by the constructor, so a bad option shows up as a SimulatorError from
// Start. The beacon's host and port are checked only with an interval above 0, because an interval
// of 0 means that no beacon is created.
void ValidateOptions(const SimulatorOptions& options) {
    auto listen = net::ParseIpv4(options.listen_host);
    if (!listen || !net::IsLoopback(*listen)) {
        throw SimulatorError("listen address '" + options.listen_host +
                             "' refused: only loopback addresses (127.0.0.0/8) are allowed");
    }
    if (!IsPlainName(options.bus_name, 16)) {
        throw SimulatorError("bus name '" + options.bus_name +
                             "' refused: 1 to 16 printable characters without blanks or <>&\"'");
    }
    if (!IsPlainName(options.bridge_name, 64)) {
        throw SimulatorError("bridge name '" + options.bridge_name +
                             "' refused: 1 to 64 printable characters without blanks or <>&\"'");
    }
    if (options.beacon_interval.count() < 0) {
        throw SimulatorError("beacon interval must not be negative");
    }
    if (options.beacon_interval.count() > 0) {
        auto target = net::ParseIpv4(options.beacon_host);
        if (!target || !net::IsLoopback(*target)) {
            throw SimulatorError("beacon target '" + options.beacon_host +
                                 "' refused: only loopback addresses (127.0.0.0/8) are allowed");
        }
        if (options.beacon_port == 0) {
            throw SimulatorError("beacon port must not be 0");
        }
    }
    if (options.client_output_limit < 1024) {
        throw SimulatorError("client output limit must be at least 1024 bytes");
    }
    if (options.bus_open_timeout.count() < 0) {
        throw SimulatorError("bus open time-out must not be negative");
    }
    if (!IsValidBitRate(options.bit_rate)) {
        throw SimulatorError("bit rate " + std::to_string(options.bit_rate) +
                             " bit/s refused: 10000 to 1000000, or 0 for an untimed bus");
    }
    if (options.rawmode_holdback.count() < 0) {
        throw SimulatorError("raw-mode hold-back must not be negative");
    }
}

// How long Start (or adding a node to a running bus) waits for the boot-up messages to go
// through the bus. Only a frame observer that blocks (or a frame delay longer than this)
// holds them up that long.
constexpr std::chrono::seconds kBootUpWait{10};

// A file's name in messages, in UTF-8 as the EDS reader writes it. path::string() is not
// that everywhere: on Windows a standard library may convert to the code page, which
// cannot hold every name (and then throws).
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Two hexadecimal digits, so node 26 appears as 1A in the log, while the range errors below print
// ids in decimal.
std::string NodeName(std::uint8_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", id);
    return text;
}

std::string IdentityText(const LssIdentity& identity) {
    char text[96];
    std::snprintf(
        text, sizeof text, "vendor 0x%08X, product 0x%08X, revision 0x%08X, serial 0x%08X",
        static_cast<unsigned>(identity.vendor_id), static_cast<unsigned>(identity.product_code),
        static_cast<unsigned>(identity.revision), static_cast<unsigned>(identity.serial));
    return text;
}

// "node 05", or "unconfigured node (serial 0x00200001)".
std::string NodeLabel(std::uint8_t id, const LssIdentity& identity) {
    if (id != kUnconfiguredNodeId) {
        return "node " + NodeName(id);
    }
    char text[48];
    std::snprintf(text, sizeof text, "unconfigured node (serial 0x%08X)",
                  static_cast<unsigned>(identity.serial));
    return text;
}

std::uint32_t EntryNumber(const ObjectDictionary& dictionary, std::uint8_t subindex) {
    const ObjectEntry* entry = dictionary.Find(0x1018, subindex);
    std::uint32_t value = 0;
    if (entry) {
        for (std::size_t i = 0; i < entry->value.size() && i < 4; ++i) {
            value |= std::uint32_t{entry->value[i]} << (8 * i);
        }
    }
    return value;
}

LssIdentity IdentityOf(const ObjectDictionary& dictionary) {
    return {EntryNumber(dictionary, 1), EntryNumber(dictionary, 2), EntryNumber(dictionary, 3),
            EntryNumber(dictionary, 4)};
}

// Gives the dictionary's identity another serial number (an unconfigured EDS device's,
// given on the command line), adding 0x1018:04 where the file has none.
void SetSerial(ObjectDictionary& dictionary, std::uint32_t serial) {
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
        static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 24)};
    if (ObjectEntry* entry = dictionary.Find(0x1018, 4); entry && entry->value.size() == 4) {
        entry->value = bytes;
        entry->default_value = bytes;
        return;
    }
    ObjectEntry entry;
    entry.index = 0x1018;
    entry.subindex = 4;
    entry.name = "Serial number";
    entry.data_type = 0x0007;  // UNSIGNED32
    entry.access = Access::kReadOnly;
    entry.value = bytes;
    entry.default_value = bytes;
    dictionary.Add(std::move(entry));
}

}  // namespace

class Simulator::Impl : public BusParticipants {
  public:
    Impl(const SimulatorOptions& options, Simulator& simulator)
        : options_(options),
          logger_(std::make_shared<Logger>(options.log)),
          // Refused frames are told in episodes, a few lines however long a flood lasts.
          bus_(std::make_shared<Bus>(
              [logger = logger_](std::string line) { logger->Log(std::move(line)); })),
          counter_(std::make_shared<ClientCounter>()),
          sink_(std::make_shared<Sink>(*this)),
          faults_(simulator,
                  [logger = logger_](std::string line) { logger->Log(std::move(line)); }) {
        if (IsValidBitRate(options.bit_rate)) {
            bus_->SetBitRate(options.bit_rate);  // a bad one is refused by Start
        }
    }

    // Routes what nodes send on their own (calls on their handles) onto the bus.
    // Nodes hold it only while attached, between Start and Stop: the simulator outlives it.
    class Sink : public NodeSink {
      public:
        explicit Sink(Impl& impl) : impl_(impl) {}
        void Emit(const NodeCore& node, NodeEmission&& emission) override {
            std::optional<std::uint32_t> nominal;
            if (impl_.OffRate(node, nominal)) {
                emission.frames.clear();  // at another rate than the bus: nobody hears it
            }
            std::vector<BusItem> items;
            SubmitFromNode(*impl_.bus_, *impl_.logger_, node, emission, items);
        }
        void TimersChanged() override { impl_.bus_->TimersChanged(); }

      private:
        Impl& impl_;
    };

    // The rate the bus runs at: its bit rate, or on an untimed bus the rate of the
    // bridge's configured baud-rate index (what nodes switched by LSS compare with).
    std::uint32_t NominalBitRate() const {
        if (const std::uint32_t rate = bus_->BitRate(); rate > 0) {
            return rate;
        }
        auto server = Server();
        const std::uint32_t baud = server ? server->Status().baud : options_.bridge_baud;
        return BitRateOfBaudIndex(baud).value_or(500'000);
    }
    // Whether `node` runs at another rate than the bus; `nominal` caches the bus's rate
    // for one frame's deliveries (read only when a node has a rate of its own).
    bool OffRate(const NodeCore& node, std::optional<std::uint32_t>& nominal) const {
        const std::uint32_t rate = node.ExplicitBitRate();
        if (rate == 0) {
            return false;
        }
        if (!nominal) {
            nominal = NominalBitRate();
        }
        return rate != *nominal;
    }

    // `items` is scratch space, reused by the caller so that the steady path allocates
    // nothing.
    static void SubmitFromNode(Bus& bus, Logger& logger, const NodeCore& node,
                               NodeEmission& emission, std::vector<BusItem>& items) {
        if (!emission.frames.empty()) {
            // All at once: a block upload answers one request with up to 127 segments.
            items.resize(emission.frames.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i].frame = emission.frames[i];
                items[i].source = FrameSource{FrameSource::Kind::kNode, node.Id(), node.BusKey()};
            }
            // What the node's full transmit queue refuses the bus counts and logs.
            bus.SubmitAll(items);
        }
        for (std::string& line : emission.log_lines) {
            logger.Log(std::move(line));
        }
    }

    // --- BusParticipants (the thread holding the bus's turn: the bus thread or the
    // bridge's I/O thread, one at a time).
    void Deliver(const BusItem& item, std::chrono::system_clock::time_point timestamp,
                 std::chrono::steady_clock::time_point now) override {
        if (item.error_report) {
            logger_->Log("bus: error frame, class " + std::to_string(item.error_class));
            delivering_server_->Deliver(item, timestamp);
            return;
        }
        if (options_.log_frames && logger_->Enabled()) {
            logger_->Log("bus: " + ToString(item.frame) + "  (" + SourceName(item.source) + ")");
        }
        RefreshDeliverySnapshot();
        const ObserverList& observers = *delivery_observers_;
        const NodeList& nodes = *delivery_nodes_;
        for (const auto& [id, observer] : observers) {
            try {
                (*observer)(item.frame);
            } catch (const std::exception& error) {
                logger_->Log(std::string("frame observer failed: ") + error.what());
            } catch (...) {
                logger_->Log("frame observer failed");
            }
        }
        delivering_server_->Deliver(item, timestamp);
        // Slaves answer an LSS request at the same instant: identical answers (fastscan,
        // identify) are indistinguishable on a real bus and merge into one frame there.
        const bool lss_request = !item.frame.extended && item.frame.id == kLssMasterId;
        lss_answers_.clear();
        std::optional<std::uint32_t> nominal;
        for (const auto& node : nodes) {
            if ((item.source.kind == FrameSource::Kind::kNode &&
                 item.source.node_key == node->BusKey()) ||
                !node->MayConcern(item.frame) || OffRate(*node, nominal)) {
                continue;
            }
            NodeEmission& out = delivery_scratch_;
            node->HandleFrame(item.frame, now, out);
            if (lss_request) {
                MergeLssAnswers(out.frames);
            }
            SubmitFromNode(*bus_, *logger_, *node, out, delivery_items_);
            const bool timers_changed = out.timers_changed;
            AfterNodeChange(*node, out);
            out.frames.clear();  // kept with their capacity for the next frame
            out.log_lines.clear();
            out.timers_changed = false;
            if (timers_changed) {
                bus_->TimersChanged();
            }
        }
    }

    // Drops from `frames` the LSS answers another node gave to the same request already.
    void MergeLssAnswers(std::vector<CanFrame>& frames) {
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [this](const CanFrame& frame) {
                                        if (frame.extended || frame.id != kLssSlaveId) {
                                            return false;
                                        }
                                        if (std::find(lss_answers_.begin(), lss_answers_.end(),
                                                      frame) != lss_answers_.end()) {
                                            return true;
                                        }
                                        lss_answers_.push_back(frame);
                                        return false;
                                    }),
                     frames.end());
    }

    // What a node's frame or timer changed beyond its frames: its id (LSS), its bit rate.
    // The thread holding the bus's turn, no node lock held.
    void AfterNodeChange(const NodeCore& node, NodeEmission& out) {
        if (out.node_id_changed) {
            out.node_id_changed = false;
            RebuildNodeList();
            if (node.Configured()) {
                std::ptrdiff_t same = 0;
                {
                    std::lock_guard lock(mutex_);
                    same = std::count_if(nodes_.begin(), nodes_.end(), [&](const auto& other) {
                        return other->Configured() && other->Id() == node.Id();
                    });
                }
                if (same > 1) {
                    logger_->Log("warning: node id " + NodeName(node.Id()) + " is used by " +
                                 std::to_string(same) + " nodes now");
                }
            }
        }
        if (out.bit_rate_switched) {
            out.bit_rate_switched = false;
            OnBitRateSwitched(node);
        }
    }

    // LSS activate bit timing moved `node` to its rate: once every node runs at it, the
    // bus follows (a timed bus changes its rate, an untimed one its bridge's baud index).
    void OnBitRateSwitched(const NodeCore& node) {
        const std::uint32_t rate = node.ExplicitBitRate();
        const std::uint32_t nominal = NominalBitRate();
        const std::string name = "node " + NodeName(node.Id());
        if (rate == 0 || rate == nominal) {
            logger_->Log(name + ": runs at the bus's rate, " + std::to_string(nominal) + " bit/s");
            return;
        }
        std::shared_ptr<const NodeList> nodes;
        {
            std::lock_guard lock(mutex_);
            nodes = node_list_;
        }
        for (const auto& other : *nodes) {
            if (!other->Offline() && other->ExplicitBitRate() != rate) {
                logger_->Log(name + ": runs at " + std::to_string(rate) + " bit/s, the bus at " +
                             std::to_string(nominal) +
                             " bit/s (not every node switched): it hears nothing and reaches "
                             "nobody until the rates agree");
                return;
            }
        }
        const bool timed = bus_->BitRate() > 0;
        if (timed) {
            bus_->SetBitRate(rate);
        }
        if (auto index = BaudIndexOfBitRate(rate)) {
            if (auto server = Server()) {
                server->StoreBaudIndex(*index);
            }
        }
        logger_->Log("bus: every node switched to " + std::to_string(rate) +
                     " bit/s (LSS activate bit timing): " +
                     (timed ? std::string("the bus runs at it now")
                            : std::string("the untimed bus's bridge reports its baud index")));
    }

    // Sorted by node id (unconfigured nodes last), as nodes answer in this order.
    void RebuildNodeList() {
        std::lock_guard lock(mutex_);
        RebuildNodeListLocked();
    }
    void RebuildNodeListLocked() {
        auto list = std::make_shared<NodeList>(nodes_);
        std::stable_sort(list->begin(), list->end(),
                         [](const auto& a, const auto& b) { return a->Id() < b->Id(); });
        node_list_ = std::move(list);
        lists_changed_ = true;
    }

    std::optional<std::chrono::steady_clock::time_point> RunTimers(
        std::chrono::steady_clock::time_point now) override {
        RefreshDeliverySnapshot();
        const NodeList& nodes = *delivery_nodes_;
        std::optional<std::chrono::steady_clock::time_point> next;
        for (const auto& node : nodes) {
            NodeEmission& out = delivery_scratch_;
            node->RunTimers(now, out);
            std::optional<std::uint32_t> nominal;
            if (OffRate(*node, nominal)) {
                out.frames.clear();  // at another rate than the bus: nobody hears it
            }
            SubmitFromNode(*bus_, *logger_, *node, out, delivery_items_);
            AfterNodeChange(*node, out);
            out.frames.clear();
            out.log_lines.clear();
            out.timers_changed = false;
            auto deadline = node->NextDeadline();
            if (deadline && (!next || *deadline < *next)) {
                next = deadline;
            }
        }
        return next;
    }

    static std::string SourceName(const FrameSource& source) {
        switch (source.kind) {
            case FrameSource::Kind::kClient:
                return "client " + std::to_string(source.id);
            case FrameSource::Kind::kNode:
                return "node " + NodeName(static_cast<std::uint8_t>(source.id));
            case FrameSource::Kind::kReplay:
                return "replay";
            case FrameSource::Kind::kExternal:
                break;
        }
        return "injected";
    }

    Node AddNode(NodeCore::Setup setup, std::vector<std::string>& log) {
        const LssIdentity identity = IdentityOf(setup.dictionary);
        if (auto store = Store()) {
            setup.lss_store = store;
            if (auto stored = store->Find(identity)) {
                if (stored->node_id != setup.node_id || stored->bit_rate) {
                    log.push_back(NodeLabel(setup.node_id, identity) + " starts as " +
                                  NodeLabel(stored->node_id, identity) +
                                  (stored->bit_rate
                                       ? " at " + std::to_string(*stored->bit_rate) + " bit/s"
                                       : std::string()) +
                                  ", as LSS stored it in " + PathText(store->Path()));
                }
                setup.node_id = stored->node_id;
                setup.bit_rate = stored->bit_rate;
            }
        }
        setup.bus_key = next_bus_key_++;
        auto core = std::make_shared<NodeCore>(std::move(setup));
        // Not under the lifecycle lock: a callback may add a node while Stop joins its
        // thread. Either Start's snapshot contains the node or `attach_nodes_` is already
        // set here (both under mutex_), so exactly one of the two attaches it.
        bool attach = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& other : nodes_) {
                if (core->Configured() && other->Id() == core->Id()) {
                    throw SimulatorError("node " + NodeName(core->Id()) + " exists already");
                }
                // LSS tells unconfigured nodes by their identity alone; configured ones
                // of one product without serial numbers (one EDS file twice) may share it.
                if ((!core->Configured() || !other->Configured()) &&
                    other->Identity() == identity) {
                    throw SimulatorError("a node with the identity " + IdentityText(identity) +
                                         " exists already (" + NodeLabel(other->Id(), identity) +
                                         ")");
                }
            }
            nodes_.push_back(core);
            RebuildNodeListLocked();
            attach = attach_nodes_;
        }
        log.push_back(NodeLabel(core->Id(), identity) + " added: " + core->Description());
        if (attach) {
            core->Attach(sink_, std::chrono::steady_clock::now());
            // From a callback the bus cannot move on while this waits: it goes out later.
            if (!OnSimulatorThread()) {
                WaitForBootUps();
            }
        }
        return Node(core);
    }

    // Returns once everything submitted so far, the boot-up messages just sent among it,
    // has gone through the bus: a caller's next action (a fault, a client's frame) comes
    // after them in bus order and cannot race with them. Not on a simulator thread.
    void WaitForBootUps() {
        // The count is taken once, so later traffic does not prolong the wait. If it is 3, the
        // wait ends when items 1 to 3 are done, even if a fourth is queued meanwhile. A time-out
        // is logged and not thrown.
        const std::uint64_t submitted = bus_->ItemsSubmitted();
        if (!bus_->WaitForItemsDone(submitted, kBootUpWait)) {
            logger_->Log("bus: boot-up messages not delivered within " +
                         std::to_string(kBootUpWait.count()) +
                         " s (a frame observer blocks?); going on");
        }
    }

    using ObserverList = std::vector<std::pair<std::uint64_t, std::shared_ptr<FrameObserver>>>;
    using NodeList = std::vector<std::shared_ptr<NodeCore>>;

    const SimulatorOptions& options_;
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<Bus> bus_;
    std::shared_ptr<ClientCounter> counter_;
    std::shared_ptr<Sink> sink_;
    FaultInjector faults_;

    // Serialises Start and Stop.
    std::mutex lifecycle_mutex_;
    bool running_ = false;  // guarded by lifecycle_mutex_; mirrored in running_flag_
    // Lets Running answer without the lifecycle lock, which Start can hold for as long as it waits
    // for the boot-up messages.
    std::atomic<bool> running_flag_{false};
    // Read only by the thread holding the bus's turn while the bus runs: set before the
    // bus starts, cleared after Bus::Stop (which waits for the turn to come back).
    std::shared_ptr<BridgeServer> delivering_server_;
    // The turn holder's copies of the node and observer lists, taken again only when
    // `lists_changed_` says they changed (not a lock and four reference counts per frame).
    // Stop's end (Bus::Stop waited for the turn) drops them.
    void RefreshDeliverySnapshot() {
        // The flag is cleared before the lists are read. A change that comes in between sets it
        // again, and at worst the next call copies the same lists once more; clearing it
        // afterwards could lose a change. The null test comes first because Stop drops the
        // snapshots, so the first delivery after a restart must load them whatever the flag says.
        if (!delivery_nodes_ || lists_changed_.exchange(false, std::memory_order_acq_rel)) {
            std::lock_guard lock(mutex_);
            delivery_observers_ = observers_;
            delivery_nodes_ = node_list_;
        }
    }
    std::atomic<bool> lists_changed_{true};  // set with mutex_ held, after a list changed
    std::shared_ptr<const ObserverList> delivery_observers_;
    std::shared_ptr<const NodeList> delivery_nodes_;
    // Scratch of the thread holding the bus's turn (one at a time), reused per frame.
    NodeEmission delivery_scratch_;
    std::vector<BusItem> delivery_items_;

    // The LSS store, read at its first use (adding a node, or Start); null without one.
    std::shared_ptr<LssStore> Store() {
        if (options_.lss_store.empty()) {
            return nullptr;
        }
        std::lock_guard lock(store_mutex_);
        if (!lss_store_) {
            auto store = std::make_shared<LssStore>(options_.lss_store);
            store->Load();
            lss_store_ = std::move(store);
        }
        return lss_store_;
    }
    std::mutex store_mutex_;
    std::shared_ptr<LssStore> lss_store_;
    std::atomic<std::uint64_t> next_bus_key_{1};
    // The turn holder's LSS answers to the frame it delivers (MergeLssAnswers).
    std::vector<CanFrame> lss_answers_;

    mutable std::mutex mutex_;  // nodes_, the snapshots, observers, server_, beacon_
    std::vector<std::shared_ptr<NodeCore>> nodes_;  // in the order they were added
    std::shared_ptr<const NodeList> node_list_ = std::make_shared<NodeList>();
    std::shared_ptr<const ObserverList> observers_ = std::make_shared<ObserverList>();
    std::uint64_t next_observer_id_ = 1;
    std::shared_ptr<BridgeServer> server_;
    std::shared_ptr<BeaconSender> beacon_;
    bool attach_nodes_ = false;  // nodes join the bus: set by Start, cleared by Stop

    // The trace being played, if any. Its thread calls the bus and the logger only, never
    // takes this lock: StartReplay and Stop join it while holding it.
    mutable std::mutex replay_mutex_;
    std::shared_ptr<TracePlayer> player_;

    void StopPlayer() {
        std::lock_guard lock(replay_mutex_);
        if (player_) {
            player_->Stop();
        }
    }

    std::shared_ptr<BridgeServer> Server() const {
        std::lock_guard lock(mutex_);
        return server_;
    }
    std::shared_ptr<BeaconSender> Beacon() const {
        std::lock_guard lock(mutex_);
        return beacon_;
    }
    bool OnSimulatorThread() const {
        auto server = Server();
        auto beacon = Beacon();
        return bus_->OnBusThread() || (server && server->OnIoThread()) ||
               (beacon && beacon->OnBeaconThread()) || logger_->OnLoggerThread() ||
               faults_.OnThread();
    }
};

Simulator::Simulator(SimulatorOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_, *this)) {}

// Does nothing more if Stop was called before. Not to be run from a callback, where Stop refuses
// to work.
Simulator::~Simulator() {
    Stop();
}

// The id is checked before a device is set up for it. On a running simulator the call returns
// after the node's boot-up message went through the bus, or after the wait for it timed out;
// called from a callback it does not wait.
Node Simulator::AddDefaultNode(std::uint8_t node_id) {
    if (node_id < 1 || node_id > 127) {
        throw SimulatorError("node id " + std::to_string(node_id) + " is outside 1..127");
    }
    std::vector<std::string> log;
    Node node = impl_->AddNode(DefaultDeviceSetup(node_id), log);
    for (std::string& line : log) {
        impl_->logger_->Log(std::move(line));
    }
    return node;
}

Node Simulator::AddEdsNode(std::uint8_t node_id, const std::filesystem::path& eds_file) {
    if (node_id < 1 || node_id > 127) {
        throw SimulatorError("node id " + std::to_string(node_id) + " is outside 1..127");
    }
    return AddEds(node_id, eds_file, std::nullopt);
}

Node Simulator::AddUnconfiguredEdsNode(const std::filesystem::path& eds_file,
                                       std::optional<std::uint32_t> serial) {
    return AddEds(kUnconfiguredNodeId, eds_file, serial);
}

Node Simulator::AddUnconfiguredNode(std::optional<std::uint32_t> serial) {
    std::uint32_t chosen = 0;
    if (serial) {
        chosen = *serial;
    } else {
        // The next serial number no node has: unconfigured nodes added one by one get
        // kUnconfiguredSerialBase + 1, + 2, ...
        std::vector<std::uint32_t> taken;
        for (const Node& node : Nodes()) {
            const LssIdentity identity = node.Identity();
            if (identity.vendor_id == kBuiltInVendorId &&
                identity.product_code == kBuiltInProductCode) {
                taken.push_back(identity.serial);
            }
        }
        chosen = kUnconfiguredSerialBase + 1;
        while (std::find(taken.begin(), taken.end(), chosen) != taken.end()) {
            ++chosen;
        }
    }
    NodeCore::Setup setup = DefaultDeviceSetup(kUnconfiguredNodeId, chosen);
    std::vector<std::string> log;
    Node node = impl_->AddNode(std::move(setup), log);
    for (std::string& line : log) {
        impl_->logger_->Log(std::move(line));
    }
    return node;
}

Node Simulator::AddEds(std::uint8_t node_id, const std::filesystem::path& eds_file,
                       std::optional<std::uint32_t> serial) {
    std::shared_ptr<const eds::EdsFile> source = ReadEdsSource(eds_file);
    EdsDictionary eds = BuildEdsDictionary(*source, node_id);
    std::vector<std::string> warnings;
    std::vector<std::string> log;
    const std::string file_name = PathText(eds_file);
    for (const std::string& warning : eds.warnings) {
        warnings.push_back("EDS '" + file_name + "': " + warning);
        log.push_back("warning: " + warnings.back());
    }
    NodeCore::Setup setup;
    setup.node_id = node_id;
    setup.description =
        "EDS " + file_name + (eds.product_name.empty() ? "" : " (" + eds.product_name + ")");
    setup.dictionary = std::move(eds.dictionary);
    if (serial) {
        SetSerial(setup.dictionary, *serial);
    }
    // Its COB-IDs follow $NODEID when LSS gives it another id; the warnings were told.
    setup.dictionary_for_id = [source](std::uint8_t id) {
        return BuildEdsDictionary(*source, id).dictionary;
    };
    Node node = impl_->AddNode(std::move(setup), log);
    for (std::string& line : log) {
        impl_->logger_->Log(std::move(line));
    }
    if (options_.warning) {
        for (const std::string& warning : warnings) {
            options_.warning(warning);
        }
    }
    return node;
}

std::optional<Node> Simulator::FindNode(std::uint8_t node_id) const {
    std::lock_guard lock(impl_->mutex_);
    for (const auto& node : impl_->nodes_) {
        if (node->Configured() && node->Id() == node_id) {
            return Node(node);
        }
    }
    return std::nullopt;
}

std::optional<Node> Simulator::FindNodeByIdentity(const LssIdentity& identity) const {
    std::lock_guard lock(impl_->mutex_);
    for (const auto& node : impl_->nodes_) {
        if (node->Identity() == identity) {
            return Node(node);
        }
    }
    return std::nullopt;
}

std::vector<Node> Simulator::Nodes() const {
    std::lock_guard lock(impl_->mutex_);
    std::vector<Node> nodes;
    for (const auto& node : impl_->nodes_) {
        nodes.emplace_back(node);
    }
    return nodes;
}

Node Simulator::GetNode(std::uint8_t node_id) const {
    auto node = FindNode(node_id);
    if (!node) {
        throw SimulatorError("there is no node " + std::to_string(node_id));
    }
    return *node;
}

std::vector<std::uint8_t> Simulator::NodeIds() const {
    std::lock_guard lock(impl_->mutex_);
    std::vector<std::uint8_t> ids;
    for (const auto& node : impl_->nodes_) {
        if (node->Configured()) {
            ids.push_back(node->Id());
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Simulator::Start() {
    Impl& impl = *impl_;
    if (impl.OnSimulatorThread()) {
        // Stop joins these threads while holding the lifecycle lock this would wait for.
        throw SimulatorError("Simulator::Start called from a simulator thread (a callback)");
    }
    std::lock_guard lifecycle(impl.lifecycle_mutex_);
    if (impl.running_) {
        throw SimulatorError("the simulator is running already");
    }
    ValidateOptions(options_);
    impl.Store();  // a store file that cannot be read is refused before anything runs
    impl.logger_->StartThread();
    auto server = std::make_shared<BridgeServer>(options_, impl.logger_, impl.bus_, impl.counter_);
    // `< fault FAULT >`: on the bridge's I/O thread, with no bridge lock held.
    server->SetFaultHandler([this](const Fault& fault) -> std::string {
        try {
            ApplyFault(fault);
            return {};
        } catch (const SimulatorError& error) {
            return error.what();
        }
    });
    std::shared_ptr<BeaconSender> beacon;
    try {
        server->Start();
        if (options_.beacon_interval.count() > 0) {
            std::weak_ptr<BridgeServer> weak = server;
            const SimulatorOptions& options = options_;
            beacon = std::make_shared<BeaconSender>(
                *net::ParseIpv4(options_.beacon_host), options_.beacon_port,
                options_.beacon_interval,
                [weak, &options] {
                    BeaconContent content;
                    content.name = options.bridge_name;
                    content.listen_host = options.listen_host;
                    content.bus_name = options.bus_name;
                    if (auto server_now = weak.lock()) {
                        BridgeStatus status = server_now->Status();
                        content.port = server_now->Port();
                        content.mac = status.mac;
                        content.ip = status.ip;
                    }
                    return content;
                },
                impl.logger_);
            beacon->Start();
        }
    } catch (...) {
        server->Stop();
        impl.logger_->StopThread();
        throw;
    }
    if (auto index = BaudIndexOfBitRate(impl.bus_->BitRate())) {
        server->StoreBaudIndex(*index);
    }
    impl.delivering_server_ = server;
    impl.bus_->Start(impl);
    impl.faults_.Start();
    {
        std::lock_guard lock(impl.mutex_);
        impl.server_ = server;
        impl.beacon_ = std::move(beacon);
    }
    impl.running_ = true;
    impl.running_flag_ = true;
    const std::uint32_t bit_rate = impl.bus_->BitRate();
    impl.logger_->Log("bridge listening on " + options_.listen_host + ":" +
                      std::to_string(server->Port()) + ", bus " + options_.bus_name + ", " +
                      (bit_rate > 0 ? std::to_string(bit_rate) + " bit/s" : "untimed"));
    std::shared_ptr<const Impl::NodeList> nodes;
    {
        std::lock_guard lock(impl.mutex_);
        impl.attach_nodes_ = true;
        nodes = impl.node_list_;
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& node : *nodes) {
        node->Attach(impl.sink_, now);
    }
    impl.WaitForBootUps();
}

void Simulator::Stop() {
    Impl& impl = *impl_;
    if (impl.OnSimulatorThread()) {
        // Stopping joins these threads: from one of them it could never finish.
        throw SimulatorError("Simulator::Stop called from a simulator thread (a callback)");
    }
    std::lock_guard lifecycle(impl.lifecycle_mutex_);
    if (!impl.running_) {
        return;
    }
    auto server = impl.Server();
    auto beacon = impl.Beacon();
    impl.running_ = false;
    impl.running_flag_ = false;
    // First: nothing scheduled acts on a simulator that is stopping.
    impl.faults_.Stop();
    // Before the bus stops: the player waits for the bus.
    impl.StopPlayer();
    std::shared_ptr<const Impl::NodeList> nodes;
    {
        std::lock_guard lock(impl.mutex_);
        impl.attach_nodes_ = false;
        nodes = impl.node_list_;
    }
    for (const auto& node : *nodes) {
        node->Detach();
    }
    impl.bus_->Stop();
    impl.delivering_server_.reset();
    // Nobody holds the bus's turn now: the snapshots may go (and with them the last
    // references to removed observers).
    impl.delivery_observers_.reset();
    impl.delivery_nodes_.reset();
    {
        std::lock_guard lock(impl.mutex_);
        impl.server_.reset();
        impl.beacon_.reset();
    }
    if (beacon) {
        beacon->Stop();
    }
    if (server) {
        server->Stop();
    }
    impl.logger_->Log("simulator stopped");
    impl.logger_->StopThread();
}

bool Simulator::Running() const {
    return impl_->running_flag_.load();
}

std::uint16_t Simulator::Port() const {
    auto server = impl_->Server();
    // 0 means that no server is running; the port is the server's own answer, not the configured
    // one.
    return server ? server->Port() : 0;
}

void Simulator::InjectFrame(const CanFrame& frame) {
    if (frame.dlc > 8 || frame.id > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) {
        throw SimulatorError("invalid frame: " + ToString(frame));
    }
    BusItem item;
    item.frame = frame;
    for (std::size_t i = frame.remote ? 0 : frame.dlc; i < 8; ++i) {
        item.frame.data[i] = 0;
    }
    item.source = FrameSource{FrameSource::Kind::kExternal, 0};
    if (!impl_->bus_->Submit(item)) {
        throw SimulatorError("frame refused: the transmit queue of injected frames is full (" +
                             std::to_string(Bus::kMaxQueuedPerSender) + " frames)");
    }
}

void Simulator::StartReplay(std::vector<ReplayFrame> frames, ReplayOptions options) {
    for (const ReplayFrame& played : frames) {
        const CanFrame& frame = played.frame;
        if (played.error_frame
                ? frame.id > 0x1FFFFFFFu
                : frame.dlc > 8 || frame.id > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) {
            throw SimulatorError("invalid frame to replay: " + ToString(frame));
        }
    }
    for (ReplayFrame& played : frames) {
        for (std::size_t i = played.frame.remote ? 0 : played.frame.dlc; i < 8; ++i) {
            played.frame.data[i] = 0;
        }
    }
    if (impl_->OnSimulatorThread()) {
        throw SimulatorError("Simulator::StartReplay called from a simulator thread (a callback)");
    }
    std::lock_guard lifecycle(impl_->lifecycle_mutex_);
    if (!impl_->running_) {
        throw SimulatorError("a replay needs a running simulator (Start first)");
    }
    const std::size_t count = frames.size();
    auto player =
        std::make_shared<TracePlayer>(impl_->bus_, impl_->logger_, std::move(frames), options);
    std::lock_guard lock(impl_->replay_mutex_);
    if (impl_->player_) {
        impl_->player_->Stop();
    }
    impl_->player_ = std::move(player);
    impl_->logger_->Log("replay: " + std::to_string(count) + " frame(s)" +
                        (options.loop ? ", in a loop" : ""));
    impl_->player_->Start();
}

void Simulator::StopReplay() {
    if (impl_->OnSimulatorThread()) {
        throw SimulatorError("Simulator::StopReplay called from a simulator thread (a callback)");
    }
    impl_->StopPlayer();
}

ReplayStatus Simulator::Replay() const {
    std::lock_guard lock(impl_->replay_mutex_);
    return impl_->player_ ? impl_->player_->Status() : ReplayStatus{};
}

bool Simulator::WaitForReplayPasses(std::uint64_t passes, std::chrono::milliseconds timeout) const {
    std::shared_ptr<TracePlayer> player;
    {
        std::lock_guard lock(impl_->replay_mutex_);
        player = impl_->player_;
    }
    // Without the lock: Stop may end the replay meanwhile, which ends the wait.
    return player ? player->WaitForPasses(passes, timeout) : passes == 0;
}

// Works on a stopped simulator too. The current list is copied and extended, so a delivery in
// progress finishes with the old one. Ids count up and are not reused, so an old id cannot remove
// a newer observer.
std::uint64_t Simulator::AddFrameObserver(FrameObserver observer) {
    std::lock_guard lock(impl_->mutex_);
    auto list = std::make_shared<Impl::ObserverList>(*impl_->observers_);
    const std::uint64_t id = impl_->next_observer_id_++;
    list->emplace_back(id, std::make_shared<FrameObserver>(std::move(observer)));
    impl_->observers_ = std::move(list);
    impl_->lists_changed_ = true;  // the next frame sees the new list
    return id;
}

// An unknown id changes nothing. The observer may still be called for a frame being delivered
// right now, since that delivery walks the old list, and it is released once the turn holder has
// let go of its snapshot.
void Simulator::RemoveFrameObserver(std::uint64_t observer_id) {
    std::lock_guard lock(impl_->mutex_);
    auto list = std::make_shared<Impl::ObserverList>(*impl_->observers_);
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const auto& entry) { return entry.first == observer_id; }),
                list->end());
    impl_->observers_ = std::move(list);
    impl_->lists_changed_ = true;  // the next frame sees the new list
}

void Simulator::DropAllClients() {
    // Without a running server there is nothing to drop, and nothing is logged either.
    if (auto server = impl_->Server()) {
        impl_->logger_->Log("fault: dropping every client connection");
        server->DropAll("dropped on request (fault injection)");
    }
}

// False without a running server; otherwise the server's answer decides both the result and
// whether a line is logged.
bool Simulator::DropClient(std::uint64_t client_id) {
    auto server = impl_->Server();
    if (!server) {
        return false;
    }
    const bool dropped = server->Drop(client_id, "dropped on request (fault injection)");
    if (dropped) {
        impl_->logger_->Log("fault: dropping client " + std::to_string(client_id));
    }
    return dropped;
}

// Works whether or not the simulator runs. A refused rate throws before the bus is touched, so the
// old one stays in force.
void Simulator::SetBitRate(std::uint32_t bit_rate) {
    if (!IsValidBitRate(bit_rate)) {
        throw SimulatorError("bit rate " + std::to_string(bit_rate) +
                             " bit/s refused: 10000 to 1000000, or 0 for an untimed bus");
    }
    impl_->bus_->SetBitRate(bit_rate);
    // Keeps the baud index the bridge reports in step with the bus. While stopped there is no
    // server to tell, and the next Start stores the index instead.
    if (auto index = BaudIndexOfBitRate(bit_rate)) {
        if (auto server = impl_->Server()) {
            server->StoreBaudIndex(*index);
        }
    }
    impl_->logger_->Log(
        "bus: " + (bit_rate > 0 ? std::to_string(bit_rate) + " bit/s" : std::string("untimed")));
}

std::uint32_t Simulator::BitRate() const {
    return impl_->bus_->BitRate();
}

BusLoadStats Simulator::BusLoad() const {
    return impl_->bus_->Load();
}

void Simulator::SetFrameDelay(std::chrono::milliseconds delay) {
    impl_->bus_->SetDelay(delay);
    impl_->logger_->Log("fault: frame delay " + std::to_string(delay.count()) + " ms");
}

void Simulator::DropNextFrames(std::size_t count) {
    impl_->bus_->DropNext(count);
    impl_->logger_->Log("fault: dropping the next " + std::to_string(count) + " frames");
}

// The item carries only the flag and the class; its frame stays at the defaults. The flag makes
// Deliver hand it to the bridge server and skip observers and nodes.
void Simulator::ReportErrorFrame(std::uint32_t error_class) {
    BusItem item;
    item.error_report = true;
    item.error_class = error_class;
    impl_->bus_->Submit(item);
}

void Simulator::SetDropShare(std::uint32_t parts_per_million) {
    impl_->bus_->SetDropShare(parts_per_million);
    impl_->logger_->Log(parts_per_million == 0
                            ? std::string("fault: no share of the frames dropped")
                            : "fault: dropping " + std::to_string(parts_per_million) +
                                  " frames per million");
}

void Simulator::EnterBusOff() {
    if (impl_->bus_->SetBusOff(true)) {
        return;
    }
    impl_->logger_->Log("fault: bus-off: the bus carries nothing until it recovers");
    ReportErrorFrame(kErrorClassBusOff);
}

bool Simulator::RecoverFromBusOff() {
    if (!impl_->bus_->SetBusOff(false)) {
        return false;
    }
    impl_->logger_->Log("fault: bus-off over: the controller restarted");
    ReportErrorFrame(kErrorClassRestarted);
    return true;
}

bool Simulator::BusOff() const {
    return impl_->bus_->BusOff();
}

std::chrono::microseconds Simulator::BusOffRecoveryTime() const {
    constexpr std::int64_t kRecoveryBits = 128 * 11;
    std::uint32_t rate = BitRate();
    if (rate == 0) {
        rate = BitRateOfBaudIndex(Bridge().baud).value_or(500'000);
    }
    return std::chrono::microseconds((kRecoveryBits * 1'000'000 + rate - 1) / rate);
}

void Simulator::ApplyFault(const Fault& fault) {
    const std::optional<Node> node = IsNodeFault(fault.kind) ? FindNode(fault.node) : std::nullopt;
    if (IsNodeFault(fault.kind) && !node) {
        throw SimulatorError("fault " + ToString(fault) + ": there is no node " +
                             std::to_string(fault.node));
    }
    if (fault.kind == FaultKind::kRefuseWrite && !fault.off &&
        !node->HasObject(fault.index, fault.subindex.value_or(0))) {
        char object[16];
        std::snprintf(object, sizeof object, "%04X", fault.index);
        char sub[8] = "";
        if (fault.subindex) {
            std::snprintf(sub, sizeof sub, "sub%X", *fault.subindex);
        }
        throw SimulatorError("fault " + ToString(fault) + ": node " + std::to_string(fault.node) +
                             " has no object " + object + sub);
    }
    if (!Running() || !impl_->faults_.Apply(fault)) {
        throw SimulatorError("fault " + ToString(fault) + ": the simulator does not run");
    }
}

std::uint64_t Simulator::FramesSeen() const {
    return impl_->bus_->FramesSeen();
}
std::uint64_t Simulator::FramesDropped() const {
    return impl_->bus_->FramesDropped();
}
std::uint64_t Simulator::FramesRefused() const {
    return impl_->bus_->FramesRefused();
}
std::size_t Simulator::ClientsConnected() const {
    return impl_->counter_->Get();
}

std::vector<ClientInfo> Simulator::Clients() const {
    auto server = impl_->Server();
    return server ? server->Clients() : std::vector<ClientInfo>{};
}

// While running, the server reports its own state. While stopped, the answer is put together from
// the options and the bus's current rate, so the caller needs no special case.
BridgeStatus Simulator::Bridge() const {
    if (auto server = impl_->Server()) {
        return server->Status();
    }
    BridgeStatus status;
    status.node_id = options_.bridge_node_id;
    // The bus's rate takes precedence over the configured baud index, which serves only when that
    // rate has no index.
    status.baud = BaudIndexOfBitRate(impl_->bus_->BitRate()).value_or(options_.bridge_baud);
    status.firmware_major = options_.firmware_major;
    status.firmware_minor = options_.firmware_minor;
    status.ip = options_.announced_ip;
    status.mac = options_.mac;
    return status;
}

bool Simulator::WaitForFramesSeen(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return impl_->bus_->WaitForFramesSeen(count, timeout);
}

// Waits for exactly `count` connections, not at least that many: waiting for 2 while 3 are open
// goes on until one closes or the time is up.
bool Simulator::WaitForClients(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->counter_->WaitFor(count, timeout);
}

}  // namespace tavikcan::sim
