#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "core/fault_scheduler.h"
#include "tavikcan/sim/fault.h"

namespace tavikcan::sim {

class Simulator;

// Carries out faults given as texts (tavikcan/sim/fault.h) on a running simulator: at once
// or `after` a while, for a while or until ended, repeated `every` so often. Everything it
// does happens on the scheduler's one thread, in the order given, through the simulator's
// public members; a fault that ends (`for`, `off`, `clear`) ends only what began for the
// same target (a node's silence, the bus's drops, ...) since, not a fault given later.
class FaultInjector {
  public:
    using Log = std::function<void(std::string line)>;

    FaultInjector(Simulator& simulator, Log log) : simulator_(simulator), log_(std::move(log)) {}

    void Start() { scheduler_.Start(); }
    // Cancels what is scheduled; faults in force stay as they are.
    void Stop() { scheduler_.Stop(); }
    bool OnThread() const { return scheduler_.OnThread(); }

    // Returns once the fault has begun (or, with `after`, is scheduled). The caller has
    // checked it against the simulator (its node exists). False when the injector does
    // not run. Must not be called with a lock held that a simulator member takes.
    bool Apply(const Fault& fault);

  private:
    using Clock = FaultScheduler::Clock;
    // What a fault acts on: a node's silence, offline state, SDO, heartbeat, refusal of
    // writes to one object (its index and subindex in `object`); the bus's drops, delay,
    // bus-off; a node's emergencies; the error frames.
    struct Target {
        FaultKind kind = FaultKind::kClear;
        std::uint8_t node = 0;
        std::uint32_t object = 0;
        friend auto operator<=>(const Target&, const Target&) = default;
    };
    static Target TargetOf(const Fault& fault);

    // The scheduler's thread only, from here on.
    void ApplyNow(const Fault& fault, Clock::time_point given);
    void Begin(const Fault& fault, Target target, std::uint64_t generation,
               Clock::time_point start);
    void Repeat(const Fault& fault, Target target, std::uint64_t generation,
                Clock::time_point start, std::uint64_t repetition);
    bool Current(Target target, std::uint64_t generation) const;
    void Fire(const Fault& fault);  // an event: an EMCY, an error frame
    void Enable(const Fault& fault);
    void End(const Fault& fault);
    void Set(const Fault& fault, bool on);
    // Calls `action`, logging what it raises instead of passing it on.
    void Guarded(const Fault& fault, const std::function<void()>& action);

    Simulator& simulator_;
    const Log log_;
    FaultScheduler scheduler_;
    std::map<Target, std::uint64_t> generations_;
    std::map<Target, Fault> in_force_;  // state faults begun and not yet ended
};

}  // namespace tavikcan::sim
