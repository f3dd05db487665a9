/*
 * Turns fault orders into calls on the simulator, now or later, all on the scheduler's thread, so
 * the two maps need no lock. Apply hands an order over; ApplyNow gives its target a new generation
 * number, unless it is a clear, and begins, schedules or ends the fault. A delayed start, an end
 * or a repetition carries its generation and does nothing once the target has a newer one. Events
 * go through Fire and leave no record, while state faults are switched by Set and kept in
 * in_force_ until they end.
 */
#include "core/fault_injector.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tavikcan/sim/simulator.h"

namespace tavikcan::sim {

namespace {

// A kind left out here counts as a state: Begin would record it in in_force_ and switch it through
// Set instead of firing it.
bool IsEvent(FaultKind kind) {
    return kind == FaultKind::kEmergency || kind == FaultKind::kErrorFrame ||
           kind == FaultKind::kOperational || kind == FaultKind::kIdentity;
}

}  // namespace

FaultInjector::Target FaultInjector::TargetOf(const Fault& fault) {
    // Bus-wide faults get node 0, whatever the order's node field holds, so that orders for the
    // same bus state share one target.
    Target target{fault.kind, IsNodeFault(fault.kind) ? fault.node : std::uint8_t{0}, 0};
    // The flag 0x100 marks a given subindex: 0x1017 sub 0 packs to 0x10170100, the whole object to
    // 0x10170000.
    if (fault.kind == FaultKind::kRefuseWrite) {
        // One refusal per object: 0x1017 sub 0 and the whole of 0x1017 are two.
        target.object =
            (std::uint32_t{fault.index} << 16) | (fault.subindex ? 0x100u | *fault.subindex : 0u);
    }
    return target;
}

bool FaultInjector::Apply(const Fault& fault) {
    // Taken before the hand-over, so that `after` counts from this call and not from when the
    // thread gets to it.
    const Clock::time_point given = Clock::now();
    return scheduler_.RunNow([this, fault, given] { ApplyNow(fault, given); });
}

// Catches per call, so that on a clear one fault that cannot be ended, say because GetNode no
// longer finds its node, does not keep the rest from ending.
void FaultInjector::Guarded(const Fault& fault, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        log_("fault " + ToString(fault) + " failed: " + error.what());
    } catch (...) {
        log_("fault " + ToString(fault) + " failed");
    }
}

bool FaultInjector::Current(Target target, std::uint64_t generation) const {
    const auto found = generations_.find(target);
    return found != generations_.end() && found->second == generation;
}

void FaultInjector::ApplyNow(const Fault& fault, Clock::time_point given) {
    log_("fault: " + ToString(fault));
    if (fault.kind == FaultKind::kClear) {
        // Nothing scheduled survives, and no end or repetition given before can act on a
        // fault given after: their generations are gone with the map.
        scheduler_.CancelAll();
        // Numbers start again at 1 after this, which is unambiguous only because CancelAll has
        // dropped the waiting actions that hold old ones.
        generations_.clear();
        std::map<Target, Fault> ending;
        ending.swap(in_force_);
        for (const auto& [target, begun] : ending) {
            End(begun);
        }
        return;
    }
    const Target target = TargetOf(fault);
    // Outdates whatever waits for this target. Silence for 5 s is generation 1; the same order 3 s
    // later is generation 2, so the end due at 5 s does nothing and the silence lasts until 8 s.
    const std::uint64_t generation = ++generations_[target];
    if (fault.off) {
        in_force_.erase(target);
        End(fault);
        return;
    }
    const Clock::time_point start = given + fault.after;
    if (fault.after.count() == 0) {
        Begin(fault, target, generation, start);
        return;
    }
    scheduler_.At(start, [this, fault, target, generation, start] {
        if (Current(target, generation)) {
            Begin(fault, target, generation, start);
        }
    });
}

void FaultInjector::Begin(const Fault& fault, Target target, std::uint64_t generation,
                          Clock::time_point start) {
    if (IsEvent(fault.kind)) {
        Fire(fault);
        if (fault.every) {
            Repeat(fault, target, generation, start, 1);
        }
        return;
    }
    in_force_[target] = fault;
    Enable(fault);
    std::optional<Clock::duration> ends;
    // A given duration wins over bus-off's own recovery; with neither, no end is scheduled. At
    // 500000 bit/s that recovery takes 1408 bits, or 2816 us.
    if (fault.duration) {
        ends = *fault.duration;
    } else if (fault.kind == FaultKind::kBusOff && !fault.manual_recovery) {
        // As a controller does by itself: after 128 occurrences of 11 recessive bits.
        ends = simulator_.BusOffRecoveryTime();
    }
    if (!ends) {
        return;
    }
    scheduler_.At(start + *ends, [this, fault, target, generation] {
        if (Current(target, generation)) {
            in_force_.erase(target);
            End(fault);
        }
    });
}

// Schedules one repetition, which schedules the next after firing. Begin fired number 0 itself, so
// with `every` 100 ms and a duration of 250 ms events fall at 0, 100 and 200 ms, and 300 is past
// the end.
void FaultInjector::Repeat(const Fault& fault, Target target, std::uint64_t generation,
                           Clock::time_point start, std::uint64_t repetition) {
    // On a fixed grid from the first: late runs do not push the later ones back.
    const auto offset = *fault.every * static_cast<std::int64_t>(repetition);
    if (fault.duration && offset >= *fault.duration) {
        return;
    }
    scheduler_.At(start + offset, [this, fault, target, generation, start, repetition] {
        if (Current(target, generation)) {
            Fire(fault);
            Repeat(fault, target, generation, start, repetition + 1);
        }
    });
}

void FaultInjector::Fire(const Fault& fault) {
    Guarded(fault, [&] {
        if (fault.kind == FaultKind::kErrorFrame) {
            simulator_.ReportErrorFrame(fault.error_class);
            return;
        }
        if (fault.kind == FaultKind::kOperational) {
            simulator_.GetNode(fault.node).SetState(NmtState::kOperational);
            return;
        }
        if (fault.kind == FaultKind::kIdentity) {
            simulator_.GetNode(fault.node).SetDeviceIdentity(fault.identity);
            return;
        }
        std::array<std::uint8_t, 5> data{};
        std::copy(fault.emcy_data.begin(), fault.emcy_data.end(), data.begin());
        Node node = simulator_.GetNode(fault.node);
        if (fault.emcy_register) {
            node.TriggerEmergency(fault.emcy_code, *fault.emcy_register, data);
        } else {
            node.TriggerEmergency(fault.emcy_code, data);
        }
    });
}

void FaultInjector::Enable(const Fault& fault) {
    Set(fault, true);
}

// For an `off`, `fault` is that order itself and not the one that began, so switching off may rely
// only on the fields that name the target.
void FaultInjector::End(const Fault& fault) {
    Set(fault, false);
}

// A fault's state switched on or off: the node faults are one switch each; drop, delay
// and bus-off have a way back of their own.
void FaultInjector::Set(const Fault& fault, bool on) {
    Guarded(fault, [&] {
        switch (fault.kind) {
            case FaultKind::kSilent:
                simulator_.GetNode(fault.node).SetMuted(on);
                break;
            case FaultKind::kOffline:
                simulator_.GetNode(fault.node).SetOffline(on);
                break;
            case FaultKind::kNoSdo:
                simulator_.GetNode(fault.node).SetIgnoringSdo(on);
                break;
            case FaultKind::kNoHeartbeat:
                simulator_.GetNode(fault.node).SetHeartbeatSuppressed(on);
                break;
            case FaultKind::kHeartbeatStops:
                simulator_.GetNode(fault.node)
                    .SetHeartbeatStopsAfterStart(on ? std::optional(fault.after_start)
                                                    : std::nullopt);
                break;
            case FaultKind::kRefuseWrite:
                if (on) {
                    simulator_.GetNode(fault.node)
                        .RefuseWrites(fault.index, fault.subindex, fault.abort_code);
                } else {
                    simulator_.GetNode(fault.node).AcceptWrites(fault.index, fault.subindex);
                }
                break;
            case FaultKind::kDrop:
                // One drop fault at a time: a share replaces a count and the other way round.
                simulator_.SetDropShare(on ? fault.drop_share_ppm : 0);
                simulator_.DropNextFrames(on ? static_cast<std::size_t>(fault.drop_count) : 0);
                break;
            case FaultKind::kDelay:
                simulator_.SetFrameDelay(on ? fault.delay : std::chrono::milliseconds(0));
                break;
            case FaultKind::kBusOff:
                if (on) {
                    simulator_.EnterBusOff();
                } else {
                    simulator_.RecoverFromBusOff();
                }
                break;
            case FaultKind::kEmergency:
            case FaultKind::kErrorFrame:
            case FaultKind::kOperational:
            case FaultKind::kIdentity:
            case FaultKind::kClear:
                break;  // one-off actions; a repetition stops with its generation
        }
    });
}

}  // namespace tavikcan::sim
