#pragma once

/// \file
/// Faults in words: the one syntax that `tavikcan-sim --fault FAULT`, `tavikcan sim --fault
/// FAULT` and the bridge's `< fault FAULT >` extension take, and Simulator::ApplyFault
/// carries out. A FAULT is a kind, perhaps with a value, then settings, separated by commas
/// or blanks:
///
///     silent=5,for=10        node 5 sends no frame at all for 10 s
///     no-sdo=6               node 6 answers no SDO request (heartbeats, PDOs go on)
///     drop=25%,after=2       from 2 s on, every fourth frame vanishes
///     emcy=5,code=8130,register=11,data=01.02
///     busoff,manual          the bridge's controller is bus-off until the host asks
///     refuse-write=5,index=1017,abort=08000020
///                            node 5 answers writes to 0x1017 with that abort
///
/// FaultSyntaxHelp() lists every kind and setting. Node ids, counts and times are decimal
/// (or hexadecimal with 0x), as every number that counts or measures in the project's
/// programs; emergency codes, error registers, error classes and data bytes are hexadecimal
/// with or without 0x, as CANopen and socketcand write them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/sim/node.h"

namespace tavikcan::sim {

/// The kinds of fault, by the word that starts a fault text.
enum class FaultKind : std::uint8_t {
    kSilent,      ///< silent=N: node N sends no frame at all, hears and acts as before
    kOffline,     ///< offline=N: node N is unplugged; back, it boots again
    kNoSdo,       ///< no-sdo=N: node N answers no SDO request
    kDrop,        ///< drop=COUNT or drop=SHARE%: frames vanish before anybody receives them
    kDelay,       ///< delay=MS: every frame reaches the bus MS ms late, order kept
    kEmergency,   ///< emcy=N,code=C[,register=R][,data=B.B..]: node N sends an EMCY
    kErrorFrame,  ///< error=CLASS: an error frame of that class to every client
    kBusOff,      ///< busoff: the bridge's controller goes bus-off, then recovers
    kClear,       ///< clear: every fault ends, whatever is scheduled is cancelled
    /// no-heartbeat=N: node N sends neither heartbeats nor boot-up messages; SDO goes on
    kNoHeartbeat,
    /// heartbeat-stops=N[,after-start=S]: node N's heartbeat stops S s after each NMT start
    kHeartbeatStops,
    /// refuse-write=N,index=I[,sub=S][,abort=A]: node N answers SDO downloads to the object
    /// with the abort A
    kRefuseWrite,
    /// operational=N: node N goes operational by itself (an event, no NMT command)
    kOperational,
    /// identity=N,vendor=V[,...]: node N says it is another device from now on (an event:
    /// the device was swapped)
    kIdentity,
};

/// One fault as ParseFault reads it and Simulator::ApplyFault carries it out: its kind,
/// node, values and timing. Fields a kind does not use keep their defaults.
struct Fault {
    FaultKind kind = FaultKind::kClear;  ///< what the fault does
    /// `off`: ends this kind of fault (for the node, for kinds with one) instead of
    /// beginning it; an event kind (emcy, error) stops repeating.
    bool off = false;
    std::uint8_t node = 0;  ///< the node faults' node (IsNodeFault): 1..127
    /// drop: a count of frames (the next N), or a share in parts per million (1..1000000),
    /// one of the two.
    std::uint64_t drop_count = 0;
    std::uint32_t drop_share_ppm = 0;    ///< drop: the share, parts per million (see drop_count)
    std::chrono::milliseconds delay{0};  ///< delay: 1 ms .. 1 h
    std::uint16_t emcy_code = 0;         ///< emcy: the emergency error code
    /// The error register the EMCY carries; none: the node's own (its 0x1001 with the
    /// code's class bits).
    std::optional<std::uint8_t> emcy_register;
    std::vector<std::uint8_t> emcy_data;  ///< 0..5 manufacturer bytes, zeros after them
    std::uint32_t error_class = 0;        ///< error: 0x1..0x1FFFFFFF (SocketCAN's classes)
    /// busoff: stays bus-off until the host asks (Simulator::RecoverFromBusOff, `< fault
    /// busoff,off >`, a bridge `< reset >`) rather than recovering by itself.
    bool manual_recovery = false;
    /// refuse-write: the object (a subindex, or none: every subindex of the index) and the
    /// abort code its downloads get.
    std::uint16_t index = 0;
    std::optional<std::uint8_t> subindex;             ///< refuse-write: see index
    std::uint32_t abort_code = kDefaultRefusalAbort;  ///< refuse-write: see index
    /// heartbeat-stops: how long after each start the heartbeat stops.
    std::chrono::milliseconds after_start{0};
    /// identity: the values the node takes (device-type, vendor, product, revision, serial).
    DeviceIdentity identity;

    /// When it begins, counted from when it is given (command line: once the simulator
    /// runs).
    std::chrono::milliseconds after{0};
    /// How long a state fault lasts (silent, offline, no-sdo, drop, delay, busoff), or an
    /// event repeats (emcy, error with `every`); none: until it is ended.
    std::optional<std::chrono::milliseconds> duration;
    /// emcy, error: again every this long, from `after` on.
    std::optional<std::chrono::milliseconds> every;

    friend bool operator==(const Fault&, const Fault&) = default;
};

/// Whether a fault of `kind` acts on one node (Fault::node): silent, offline, no-sdo, emcy,
/// no-heartbeat, heartbeat-stops, refuse-write, operational, identity.
constexpr bool IsNodeFault(FaultKind kind) {
    return kind == FaultKind::kSilent || kind == FaultKind::kOffline || kind == FaultKind::kNoSdo ||
           kind == FaultKind::kEmergency || kind == FaultKind::kNoHeartbeat ||
           kind == FaultKind::kHeartbeatStops || kind == FaultKind::kRefuseWrite ||
           kind == FaultKind::kOperational || kind == FaultKind::kIdentity;
}

/// Parses a fault text; FaultSyntaxError (tavikcan/sim/errors.h) says what is wrong, in words
/// that name the item ("drop=x: a count (10) or a share (25%) of frames"), without the
/// whole text (callers quote it).
Fault ParseFault(std::string_view text);

/// The canonical text of a fault: kind first, then settings in a fixed order
/// ("emcy=5,code=8130,register=11,data=01.02,after=1.5"). ParseFault reads it back the
/// same.
std::string ToString(const Fault& fault);

/// How a FAULT begins, one word per kind in the order of the help: "silent=", "drop=",
/// ..., "busoff", "clear" (a kind that takes a value ends with '='). For the shell's
/// completion of --fault.
std::vector<std::string> FaultKindWords();

/// The syntax for a program's --help and the bridge's documentation: one line per kind
/// and setting.
std::string FaultSyntaxHelp();

/// Error classes of SocketCAN's error frames, as socketcand reports them
/// (`< error CLASS SECS.USECS >`).
inline constexpr std::uint32_t kErrorClassBusOff = 0x040;     ///< the controller went bus-off
inline constexpr std::uint32_t kErrorClassRestarted = 0x100;  ///< the controller restarted

}  // namespace tavikcan::sim
