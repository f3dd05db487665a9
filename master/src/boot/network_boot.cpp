/*
 * Boots the slaves of a network and then watches them. Run sends the broadcast commands, assigns
 * node ids by LSS, boots the slaves on a thread each and leaves in watched_ the counts the watch
 * starts from, so it belongs before Watch. The watch thread compares the heartbeat monitor's
 * records with those counts, reports lost heartbeats and unlisted nodes, and starts a reboot
 * thread for a slave with a new boot-up. mutex_ guards what these threads share. Stop ends the
 * watcher first and the reboots after it.
 */
#include "tavikcan/master/network_boot.h"

#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "boot/heartbeat_monitor.h"
#include "boot/lss_assignment.h"
#include "boot/slave_boot.h"
#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kNmtStart = 0x01;
constexpr std::int32_t kNmtStop = 0x02;
constexpr std::int32_t kNmtResetCommunication = 0x82;

// Refuses the network before anything is sent: a bad node id throws out of the constructor of
// NetworkBoot. The ids come back in the order of the slaves.
std::vector<std::uint8_t> CheckedNodeIds(const NetworkDescription& network) {
    std::vector<std::uint8_t> ids;
    std::set<std::uint8_t> seen;
    for (const SlaveDescription& slave : network.slaves) {
        if (slave.nodeId < 1 || slave.nodeId > 127) {
            throw MasterError(Failure::kBadValue, "slave " + slave.name + ": node id " +
                                                      std::to_string(slave.nodeId) +
                                                      " is outside 1..127");
        }
        // The second member of the result is false when the id was in the set already: with ids 5,
        // 7, 5 the third slave is the one named in the error.
        if (!seen.insert(slave.nodeId).second) {
            throw MasterError(Failure::kBadValue, "slave " + slave.name + ": node id " +
                                                      std::to_string(slave.nodeId) +
                                                      " is used twice");
        }
        ids.push_back(slave.nodeId);
    }
    return ids;
}

// Runs `work(i)` for every i in [0, count) on a thread each, and raises the first
// exception one of them raised once all have ended.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& work) {
    // One slot per thread, sized before the threads start, so they store their exceptions without
    // a lock.
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; the rest outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            // An exception that left the thread's function would end the whole process, so it is
            // kept and raised again on the calling thread.
            try {
                work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // First means the lowest index, not the earliest in time: if threads 3 and 1 fail in that
    // order, the exception of 1 is raised and that of 3 is dropped.
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

// The interface's retry count for as long as it lives, then the host's again.
class RetryCountScope {
  public:
    RetryCountScope(TavikCanInterface& can, std::uint32_t retries)
        : can_(can), before_(can.SdoRetryCount()) {
        // The interface is given one more than the file's number: 2 retries set it to 3.
        can_.SdoRetryCount(static_cast<std::int32_t>(retries + 1));
    }
    // Restores the count on a throw out of Run as well.
    ~RetryCountScope() { can_.SdoRetryCount(before_); }
    RetryCountScope(const RetryCountScope&) = delete;
    RetryCountScope& operator=(const RetryCountScope&) = delete;

  private:
    TavikCanInterface& can_;
    std::int32_t before_;
};

}  // namespace

// Has two phases that exclude each other: Run fills watched_ and refuses to begin while watching_
// is set; from Watch until the end of Stop that list keeps its size, so the watcher and the
// reboots can refer to a slave by its index.
class NetworkBoot::Impl {
  public:
    // network_ is declared before monitor_ and so is initialized first; CheckedNodeIds reads it,
    // not the parameter that has been moved from. Changing the order of the members would break
    // this.
    Impl(TavikCanInterface& can, NetworkDescription network)
        : can_(can), network_(std::move(network)), monitor_(can, CheckedNodeIds(network_)) {
        for (const SlaveDescription& slave : network_.slaves) {
            listed_.insert(slave.nodeId);
        }
        for (const SlaveDescription& slave : network_.slaves) {
            if (slave.lss && !lssPort_) {
                // One port serves all slaves with LSS. Its presence later tells Run to do the
                // assignment at all.
                lssPort_ = std::make_unique<FramePort>(can_, std::vector<std::uint32_t>{0x7E4});
            }
        }
    }

    ~Impl() { Stop(); }

    const NetworkDescription& Network() const { return network_; }
    TavikCanInterface::PdoReceivedCallback Subscriber(
        TavikCanInterface::PdoReceivedCallback forward) {
        // Built from the inside out: the host's callback goes to the heartbeat port, and the
        // result goes to the LSS port if there is one.
        auto heartbeats = monitor_.Port().Subscriber(std::move(forward));
        return lssPort_ ? lssPort_->Subscriber(std::move(heartbeats)) : heartbeats;
    }

    BootReport Run(const BootOptions& options, const Progress& progress) {
        {
            std::lock_guard lock(mutex_);
            if (watching_) {
                throw std::logic_error("NetworkBoot::Run while watching");
            }
        }
        if (options.installSubscriber) {
            if (lssPort_) {
                lssPort_->Install(monitor_.Port().Subscriber());
            } else {
                monitor_.Port().Install();
            }
        }
        const auto begun = Clock::now();
        RetryCountScope retries(can_, network_.master.sdoRetries);
        const MasterDescription& master = network_.master;
        // One context serves all the slave threads, so the progress callback can be called by
        // several of them at the same time and must cope with that.
        SlaveBootContext context{can_, master, monitor_, options.dryRun, std::nullopt, progress};
        if (master.bootTime) {
            // Counted from the start of Run, so the broadcasts and the LSS assignment use up part
            // of the boot time.
            context.deadline = begun + std::chrono::milliseconds(*master.bootTime);
        }
        // Node id 0 addresses all nodes on the bus. A dry run sends neither command.
        if (!options.dryRun && master.stopAllNodes) {
            can_.SetNodeState(0, kNmtStop);
        }
        if (!options.dryRun && master.resetAllNodes) {
            can_.SetNodeState(0, kNmtResetCommunication);
        }

        std::map<std::size_t, std::string> lssFailures;
        // Done on this thread before the slaves' threads exist, since a slave can be spoken to by
        // SDO only once it has its node id.
        if (lssPort_ && !options.dryRun) {
            lssFailures = AssignByLss(*lssPort_, network_, [&](std::size_t i) {
                if (progress) {
                    BootProgress step;
                    step.name = network_.slaves[i].name;
                    step.nodeId = network_.slaves[i].nodeId;
                    step.step = BootStep::kLssAssign;
                    progress(step);
                }
            });
        }

        const std::size_t count = network_.slaves.size();
        std::vector<std::unique_ptr<SlaveBoot>> boots(count);
        // A vector of char rather than of bool: the threads write neighbouring elements at once,
        // which the packed bits of a vector of bool do not allow.
        std::vector<char> ready(count, 0);
        const bool starts = !options.dryRun && master.start && master.startNodes;
        const bool startTogether = starts && master.startAllNodes;
        OnThreads(count, [&](std::size_t i) {
            const SlaveDescription& slave = network_.slaves[i];
            if (!slave.boot) {
                return;
            }
            boots[i] = std::make_unique<SlaveBoot>(context, slave);
            // With the failure entered beforehand, Configure returns false at once, so the slave
            // stays unready but still gets its report.
            if (const auto failed = lssFailures.find(i); failed != lssFailures.end()) {
                boots[i]->FailBefore(BootStep::kLssAssign, failed->second);
            }
            ready[i] = boots[i]->Configure() ? 1 : 0;
            // Without the common start a slave starts as soon as it is ready itself, whatever
            // becomes of the others.
            if (ready[i] && starts && !startTogether) {
                boots[i]->Start(false);
            }
        });
        if (startTogether) {
            StartTogether(boots, ready);
        }

        BootReport report;
        report.dryRun = options.dryRun;
        // Reports follow the order of the network file, not the order in which the slaves
        // finished; unlisted nodes come after them.
        for (std::size_t i = 0; i < count; ++i) {
            const SlaveDescription& slave = network_.slaves[i];
            if (!boots[i]) {
                SlaveBootReport skipped;
                skipped.name = slave.name;
                skipped.nodeId = slave.nodeId;
                skipped.mandatory = slave.mandatory;
                skipped.result = SlaveBootResult::kSkipped;
                skipped.detail = "boot is false: left alone";
                report.slaves.push_back(std::move(skipped));
                continue;
            }
            report.slaves.push_back(boots[i]->Finish());
        }
        for (const std::uint8_t node : UnlistedNodesHeard()) {
            report.slaves.push_back(UnlistedReport(node));
        }
        report.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);

        std::lock_guard lock(mutex_);
        // The nodes just reported become the baseline: the watch tells of them again only after a
        // further boot-up.
        unlistedBootUps_.clear();
        for (const std::uint8_t node : UnlistedNodesHeard()) {
            unlistedBootUps_[node] = monitor_.Snapshot(node).bootUps;
        }
        watched_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            // A slave with boot switched off has no SlaveBoot and is not watched; after a dry run
            // no slave is. A failed slave is watched, so that its next boot-up brings a new
            // attempt.
            if (boots[i] && !options.dryRun) {
                Watched watched;
                watched.slave = &network_.slaves[i];
                watched.limit = boots[i]->HeartbeatLimit();
                // A boot-up that comes between Run and Watch exceeds this count and is found in
                // the first pass of the watch.
                watched.bootUps = monitor_.Snapshot(network_.slaves[i].nodeId).bootUps;
                watched_.push_back(watched);
            }
        }
        return report;
    }

    void Watch(LossCallback onLoss, RebootCallback onReboot, Progress progress) {
        std::lock_guard lock(mutex_);
        if (watching_) {
            throw std::logic_error("NetworkBoot::Watch called twice");
        }
        // All of this is set before the thread starts, so the watcher can read the callbacks later
        // without the lock.
        watching_ = true;
        stopping_ = false;
        onLoss_ = std::move(onLoss);
        onReboot_ = std::move(onReboot);
        rebootProgress_ = std::move(progress);
        // The reboots' retries, for the whole watch (several reboots may run at once).
        retriesBefore_ = can_.SdoRetryCount();
        can_.SdoRetryCount(static_cast<std::int32_t>(network_.master.sdoRetries + 1));
        watcher_ = std::thread([this] { WatchLoop(); });
    }

    // Can be called repeatedly and without a Watch before it. It must not be called from a loss or
    // reboot callback: those run on the threads joined here, and a thread cannot join itself.
    void Stop() {
        std::thread watcher;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Moved out under the lock and joined without it, because WatchLoop needs the lock to
            // see stopping_.
            watcher = std::move(watcher_);
        }
        monitor_.Wake();
        if (watcher.joinable()) {
            watcher.join();
        }
        // Taken only after the watcher has ended, since the watcher is what adds reboots. They too
        // need the lock to finish, so they are joined without it.
        std::vector<std::thread> reboots;
        {
            std::lock_guard lock(mutex_);
            reboots = std::move(reboots_);
            reboots_.clear();
        }
        for (std::thread& reboot : reboots) {
            reboot.join();
        }
        std::lock_guard lock(mutex_);
        // The host's retry count comes back only now that no reboot uses the interface any more.
        if (watching_) {
            can_.SdoRetryCount(retriesBefore_);
        }
        watching_ = false;
    }

  private:
    // What the watch last took note of for one slave; the monitor's counts are compared with
    // these. The slave pointer refers into network_, whose list is not changed after construction.
    struct Watched {
        const SlaveDescription* slave = nullptr;
        std::optional<std::chrono::milliseconds> limit;
        std::uint64_t bootUps = 0;
        std::uint64_t heartbeats = 0;
        bool lost = false;
        bool rebooting = false;
    };

    // The node ids heard on the bus that are neither a slave of the network nor the master.
    std::vector<std::uint8_t> UnlistedNodesHeard() const {
        std::vector<std::uint8_t> unlisted;
        for (const std::uint8_t node : monitor_.NodesHeard()) {
            if (!listed_.contains(node) && node != network_.master.nodeId) {
                unlisted.push_back(node);
            }
        }
        return unlisted;
    }

    SlaveBootReport UnlistedReport(std::uint8_t node) const {
        const HeartbeatMonitor::Record record = monitor_.Snapshot(node);
        SlaveBootReport report;
        report.nodeId = node;
        report.result = SlaveBootResult::kUnlisted;
        report.letter = 'A';
        report.failedStep = BootStep::kWaiting;
        // A boot-up message carries state 0, so a last state of 0 means that nothing but the
        // boot-up has followed since.
        report.detail = std::string(record.lastState == 0 ? "its boot-up" : "its heartbeat") +
                        " is on the bus, but the network does not list node " +
                        std::to_string(node) + ": left alone";
        return report;
    }

    // One NMT start for every slave when all that boot are ready; the ready ones one by
    // one when an optional slave failed (a broadcast would start it unconfigured);
    // none when a mandatory slave failed.
    void StartTogether(std::vector<std::unique_ptr<SlaveBoot>>& boots,
                       const std::vector<char>& ready) {
        // For slaves 1, 2 and 3 with only 2 not ready: if 2 is mandatory, nothing is started; if
        // it is optional, 1 and 3 each get a start of their own.
        bool allReady = true;
        bool mandatoryFailed = false;
        for (std::size_t i = 0; i < boots.size(); ++i) {
            if (boots[i] && !ready[i]) {
                allReady = false;
                mandatoryFailed = mandatoryFailed || network_.slaves[i].mandatory;
            }
        }
        if (mandatoryFailed) {
            return;
        }
        if (allReady) {
            can_.SetNodeState(0, kNmtStart);
        }
        // After a broadcast, Start(true) sends nothing and only checks that the slave becomes
        // operational.
        OnThreads(boots.size(), [&](std::size_t i) {
            if (boots[i] && ready[i]) {
                boots[i]->Start(allReady);
            }
        });
    }

    void WatchLoop() {
        for (;;) {
            // Read before the records, so that a change arriving during this pass makes the
            // version differ from the one handed to the wait below.
            const std::uint64_t version = monitor_.Version();
            std::vector<HeartbeatLoss> losses;
            std::vector<std::size_t> toReboot;
            std::vector<std::uint8_t> appeared;  // nodes the network does not list
            // The latest time of the next pass; a heartbeat due sooner brings it forward.
            auto next = Clock::now() + std::chrono::seconds(1);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                const auto now = Clock::now();
                for (std::size_t i = 0; i < watched_.size(); ++i) {
                    Watched& watched = watched_[i];
                    if (watched.rebooting) {
                        continue;
                    }
                    const HeartbeatMonitor::Record record =
                        monitor_.Snapshot(watched.slave->nodeId);
                    // Several boot-ups since the last pass lead to one reboot, as the newest count
                    // is taken over. This comes before the check of the limit, so a slave that
                    // restarted is booted again and not reported lost.
                    if (record.bootUps > watched.bootUps) {
                        watched.bootUps = record.bootUps;
                        watched.heartbeats = record.heartbeats;
                        watched.lost = false;
                        if (watched.slave->boot) {
                            watched.rebooting = true;
                            toReboot.push_back(i);
                        }
                        continue;
                    }
                    if (!watched.limit) {
                        continue;
                    }
                    if (watched.lost) {
                        // Compared with the count at the time of the loss. Until it grows, the
                        // slave stays marked, so one silence is reported once.
                        if (record.heartbeats > watched.heartbeats) {
                            watched.lost = false;  // back without a boot-up
                        }
                        continue;
                    }
                    watched.heartbeats = record.heartbeats;
                    const auto due = record.last + *watched.limit;
                    if (now > due) {
                        watched.lost = true;
                        HeartbeatLoss loss;
                        loss.name = watched.slave->name;
                        loss.nodeId = watched.slave->nodeId;
                        loss.at = std::chrono::system_clock::now();
                        loss.lastState = record.lastState;
                        loss.silence = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now - record.last);
                        losses.push_back(std::move(loss));
                    } else if (due < next) {
                        next = due;
                    }
                }
                for (std::size_t i : toReboot) {
                    // The new thread waits in Reboot for the lock held here, so it begins its work
                    // after this pass over the state.
                    reboots_.emplace_back([this, i] { Reboot(i); });
                }
                for (const std::uint8_t node : UnlistedNodesHeard()) {
                    const std::uint64_t bootUps = monitor_.Snapshot(node).bootUps;
                    auto [known, first] = unlistedBootUps_.try_emplace(node, 0);
                    // A new node that has sent only heartbeats has no boot-up to exceed the 0 just
                    // entered; the second condition reports it, once. A node going from 1 boot-up
                    // to 2 meets the first condition.
                    if (bootUps > known->second || (first && bootUps == 0)) {
                        known->second = bootUps;
                        appeared.push_back(node);
                    }
                }
            }
            // The passes above only collected what to tell; the callbacks run here, on the
            // watcher's thread and without the lock.
            for (const std::uint8_t node : appeared) {
                if (onReboot_) {
                    onReboot_(UnlistedReport(node));
                }
            }
            for (const HeartbeatLoss& loss : losses) {
                if (onLoss_) {
                    onLoss_(loss);
                }
            }
            // A loss needs the time to be past the due time, not equal to it; the extra
            // millisecond keeps the loop from waking just too early.
            monitor_.WaitForChange(version, next + std::chrono::milliseconds(1));
        }
    }

    // Boots one slave again after its boot-up; runs on a thread of its own.
    void Reboot(std::size_t i) {
        const SlaveDescription* slave = nullptr;
        {
            std::lock_guard lock(mutex_);
            slave = watched_[i].slave;
        }
        // No deadline: the file's boot time limits Run, not a single slave's reboot.
        SlaveBootContext context{can_,  network_.master, monitor_,
                                 false, std::nullopt,    rebootProgress_};
        SlaveBoot boot(context, *slave);
        try {
            if (boot.Configure() && network_.master.start && network_.master.startNodes) {
                // Sent to this slave alone even if the network starts all nodes together, as the
                // others are already past their boot.
                boot.Start(false);
            }
        } catch (const std::exception&) {
            // The bridge is gone: the watch sees no heartbeat either, and reports that.
        }
        const SlaveBootReport& report = boot.Finish();
        {
            std::lock_guard lock(mutex_);
            Watched& watched = watched_[i];
            // The counts are taken afresh before the watcher looks at the slave again. Otherwise
            // the boot-up that follows the reset in Configure would count as new, and each reboot
            // would set off the next.
            watched.rebooting = false;
            watched.limit = boot.HeartbeatLimit();
            const HeartbeatMonitor::Record record = monitor_.Snapshot(slave->nodeId);
            watched.bootUps = record.bootUps;
            watched.heartbeats = record.heartbeats;
            watched.lost = false;
        }
        // The watcher may be waiting for a time worked out without this slave; waking it brings
        // the new limit into its next pass.
        monitor_.Wake();
        if (onReboot_) {
            onReboot_(report);
        }
    }

    TavikCanInterface& can_;
    NetworkDescription network_;
    HeartbeatMonitor monitor_;
    std::unique_ptr<FramePort> lssPort_;  // LSS answers (0x7E4), when a slave is assigned
    // Guards the watch's state below; never held while a callback, the driver or the
    // monitor's waits run (Snapshot only takes the monitor's own lock briefly).
    std::mutex mutex_;
    std::vector<Watched> watched_;
    std::set<std::uint8_t> listed_;  // the slaves' node ids; set once in the constructor
    // Per node the network does not list: the boot-ups the watch has reported.
    std::map<std::uint8_t, std::uint64_t> unlistedBootUps_;
    bool watching_ = false;
    bool stopping_ = false;
    std::thread watcher_;
    std::vector<std::thread> reboots_;
    LossCallback onLoss_;
    RebootCallback onReboot_;
    Progress rebootProgress_;
    std::int32_t retriesBefore_ = 0;  // the host's SdoRetryCount, while watching
};

NetworkBoot::NetworkBoot(TavikCanInterface& can, NetworkDescription network)
    : impl_(std::make_unique<Impl>(can, std::move(network))) {}

NetworkBoot::~NetworkBoot() = default;

const NetworkDescription& NetworkBoot::Network() const {
    return impl_->Network();
}

TavikCanInterface::PdoReceivedCallback NetworkBoot::Subscriber(
    TavikCanInterface::PdoReceivedCallback forward) {
    return impl_->Subscriber(std::move(forward));
}

BootReport NetworkBoot::Run(const BootOptions& options, const Progress& progress) {
    return impl_->Run(options, progress);
}

void NetworkBoot::Watch(LossCallback onLoss, RebootCallback onReboot, Progress progress) {
    impl_->Watch(std::move(onLoss), std::move(onReboot), std::move(progress));
}

void NetworkBoot::Stop() {
    impl_->Stop();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
