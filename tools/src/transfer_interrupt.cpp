/*
 * Runs SDO transfers so that a signal can end them, with one shared Watcher and its thread.
 * AttachTransferInterrupts starts the thread and installs RunInterruptible as the transfer runner;
 * a transfer then enters its node in running_ and removes it when its call returns. Meanwhile
 * Watch polls the interrupt flag and asks the driver to cancel the nodes in running_. Run turns an
 * interrupted transfer into a ToolError whose text comes from Outcome. The Watcher only borrows
 * the interface, so DetachTransferInterrupts must come before that is destroyed.
 */
#include "transfer_interrupt.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "errors.h"
#include "master_names.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/master/open_driver_extensions.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// How often the watcher looks at the flag while a transfer runs, and how often it asks
// the driver again until the transfer's call returns (a retry the library had already
// begun, or a request that was on its way).
constexpr std::chrono::milliseconds kLookInterval{10};

class Watcher {
  public:
    ~Watcher() { Detach(); }

    void Attach(TavikCanInterface& can, const std::string& driverPath,
                const TavikCanBridgeAddress& bridge) {
        // Ends an earlier session first, and before the lock is taken, since Detach locks the same
        // non-recursive mutex.
        Detach();
        std::lock_guard<std::mutex> lock(mutex_);
        can_ = &can;
        const OpenDriverExtensions extensions(driverPath);
        cancel_ =
            reinterpret_cast<TavikCANOpen_CancelSdoFn>(extensions.Find(TAVIKCAN_CANCEL_SDO_EXPORT));
        progress_.emplace(extensions.SdoProgress(bridge));
        bridge_ = BridgeIpAddress(bridge);
        stop_ = false;
        // Watch starts by taking the mutex held here, so it sees the fields only once all are set.
        thread_ = std::thread([this] { Watch(); });
    }

    void Detach() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) {
                return;
            }
            stop_ = true;
        }
        wake_.notify_all();
        // Joined without the lock, because Watch must take it to see stop_ and return. The fields
        // are cleared only after that, when the thread can no longer use them.
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        can_ = nullptr;
        cancel_ = nullptr;
        progress_.reset();
    }

    void Run(std::uint8_t node, const std::string& what, const std::function<void()>& transfer) {
        bool canCancel = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (can_ == nullptr) {
                // No session to watch (the demo): the signals keep their default action.
                transfer();
                return;
            }
            canCancel = cancel_ != nullptr;
        }
        const cli::InterruptScope scope;
        if (cli::Interrupted()) {
            throw ToolError(kExitInterrupted, "interrupted (" + std::string(cli::InterruptName()) +
                                                  "): the " + what + " was not started");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.insert(node);
        }
        wake_.notify_all();
        // Kept rather than passed on at once: the node must leave running_ first, and after an
        // interruption the error only feeds the message.
        std::exception_ptr error;
        try {
            transfer();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Removes one entry; erase(node) would also drop those of parallel transfers to the
            // same node, and Watch would no longer cancel them.
            running_.erase(running_.find(node));
        }
        if (!cli::Interrupted()) {
            if (error) {
                std::rethrow_exception(error);
            }
            return;
        }
        throw ToolError(kExitInterrupted, "interrupted (" + std::string(cli::InterruptName()) +
                                              "): the " + what + " " +
                                              Outcome(node, error, canCancel));
    }

  private:
    // Sleeps without a time limit while nothing runs and polls every 10 ms while transfers run.
    // After a signal it repeats the cancel at that pace until running_ is empty or stop_ is set.
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (running_.empty()) {
                wake_.wait(lock, [this] { return stop_ || !running_.empty(); });
                continue;
            }
            if (!cli::Interrupted()) {
                // A timed wait, as nothing here notifies wake_ when a signal sets the flag.
                wake_.wait_for(lock, kLookInterval);
                continue;
            }
            // Copied under the lock for use without it; the set names a node once even if running_
            // holds it twice.
            const std::set<std::uint8_t> nodes(running_.begin(), running_.end());
            TavikCanInterface* const can = can_;
            const TavikCANOpen_CancelSdoFn cancel = cancel_;
            const CAN_IPADDR bridge = bridge_;
            // Unlocked so that transfers can start and finish, which takes the mutex, while the
            // driver is being called.
            lock.unlock();
            // No new attempt after this one: the library reads the count after each.
            can->SdoRetryCount(1);
            if (cancel != nullptr) {
                for (std::uint8_t node : nodes) {
                    cancel(bridge, node);
                }
            }
            lock.lock();
            wake_.wait_for(lock, kLookInterval, [this] { return stop_; });
        }
    }

    // What became of a transfer that a signal interrupted.
    std::string Outcome(std::uint8_t node, const std::exception_ptr& error, bool canCancel) {
        std::optional<ProgressFigures> figures;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (progress_) {
                figures = progress_->Last(node);
            }
        }
        // 700 of 1400 bytes done gives " after 700 of 1400 bytes"; a total of 0 is left out,
        // giving " after 700 bytes", and without figures the text is empty.
        const std::string bytes =
            figures ? " after " + std::to_string(figures->done) +
                          (figures->total != 0 ? " of " + std::to_string(figures->total) : "") +
                          " bytes"
                    : "";
        if (!error) {
            return "had completed";
        }
        try {
            std::rethrow_exception(error);
        } catch (const TavikCanInteropSdoException& e) {
            const auto& result = e.Result();
            // Only this result code is told as an abort; any other SDO failure is told as the way
            // the transfer ended.
            if (result && result->ResultCode() == TAVIKCAN_RESULT_CANCELLED) {
                return "was aborted" + bytes + " (SDO abort 0x" + HexCode(result->AbortCode()) +
                       " sent to the node)";
            }
            return std::string(canCancel ? "" : "ran on (the driver cannot end it early) and ") +
                   "ended" + bytes + ": " + SdoFailureText(e);
        } catch (const std::exception& e) {
            return "ended" + bytes + ": " + e.what();
        }
    }

    static std::string HexCode(std::uint32_t code) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", code);
        return text;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    TavikCanInterface* can_ = nullptr;
    TavikCANOpen_CancelSdoFn cancel_ = nullptr;
    CAN_IPADDR bridge_{};
    std::optional<SdoProgressSource> progress_;
    std::multiset<std::uint8_t> running_;
    std::thread thread_;
};

Watcher& TheWatcher() {
    // Built on first use. Its destructor joins a thread still running at exit; destroying a
    // joinable std::thread would end the program through std::terminate.
    static Watcher watcher;
    return watcher;
}

}  // namespace

void AttachTransferInterrupts(TavikCanInterface& can, const std::string& driverPath,
                              const TavikCanBridgeAddress& bridge) {
    TheWatcher().Attach(can, driverPath, bridge);
    // Every SDO transfer of the master library from now on runs through the watcher.
    SetTransferRunner(&RunInterruptible);
}

void DetachTransferInterrupts() {
    // The runner goes first, so that later transfers no longer come here while the thread is being
    // stopped.
    SetTransferRunner({});
    TheWatcher().Detach();
}

void RunInterruptible(std::uint8_t node, const std::string& what,
                      const std::function<void()>& transfer) {
    TheWatcher().Run(node, what, transfer);
}

}  // namespace tavikcan::tool
