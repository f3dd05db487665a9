// One slave's boot, in the steps of CiA 302-2, on the thread that calls it. A failure of
// the slave ends its boot with an error letter in its report; only a lost bridge raises
// (the client library's exception).
//
// Threading: each SlaveBoot runs on one thread; several run at once for different nodes,
// sharing the interface and the heartbeat monitor (both safe for that). `progress` runs
// on the calling thread with no lock held.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "boot/heartbeat_monitor.h"
#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/network_description.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

struct SlaveBootContext {
    Interop::TavikCanInterface& can;
    const MasterDescription& master;
    HeartbeatMonitor& heartbeats;
    bool dryRun = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the file's boot_time
    std::function<void(const BootProgress&)> progress;
};

class SlaveBoot {
  public:
    using Clock = std::chrono::steady_clock;

    SlaveBoot(const SlaveBootContext& context, const SlaveDescription& slave);

    // A failure before the slave's own steps (its LSS assignment): Configure then does
    // nothing.
    void FailBefore(BootStep step, std::string detail);
    // Every step up to the start; false when the slave failed (see Report()).
    bool Configure();
    // NMT start of this node (unless `broadcastSent`: one for all went out), then its
    // heartbeat awaited in operational state where the master consumes it.
    bool Start(bool broadcastSent);
    // Ends the report: the result, the time taken, and a last progress (kDone).
    const SlaveBootReport& Finish();
    const SlaveBootReport& Report() const { return report_; }

    // The heartbeat limit the master watches the slave with (producer x multiplier), or
    // none when it does not consume its heartbeat.
    std::optional<std::chrono::milliseconds> HeartbeatLimit() const { return limit_; }

  private:
    struct Failed {
        char letter;
        std::string detail;
    };

    void Step(BootStep step, std::string detail = {});
    [[noreturn]] void Fail(char letter, std::string detail);
    // `own`, or the file's boot_time when that comes first: where a wait must end.
    Clock::time_point WaitLimit(Clock::time_point own) const;
    void CheckDeadline();
    void Reset();
    void CheckIdentity();
    void CheckSoftwareVersion();
    void CheckState();
    bool ConfigurationMatches();
    void Download();
    void DownloadConciseDcf();
    void StartErrorControl();
    bool RunStep(const std::function<void()>& body);

    std::optional<std::vector<std::uint8_t>> TryRead(std::uint16_t index, std::uint8_t subindex,
                                                     std::string& failure);
    bool TryWrite(std::uint16_t index, std::uint8_t subindex,
                  const std::vector<std::uint8_t>& bytes, std::string& failure);

    const SlaveBootContext& context_;
    const SlaveDescription& slave_;
    SlaveBootReport report_;
    BootStep step_ = BootStep::kWaiting;
    Clock::time_point begun_;
    bool bootUpMissing_ = false;
    std::optional<std::chrono::milliseconds> limit_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
