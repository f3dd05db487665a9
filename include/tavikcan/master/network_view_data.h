/// \file
/// What NetworkView (network_view.h) shows of the bus and its nodes: plain data, copied out
/// to the reader, so that a front end (the web page's JSON, a test) keeps nothing of the
/// view's own and needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/node_identity.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// A node's heartbeat against its limit (the network file's producer time x multiplier, or
/// the view's default): none heard yet, within the limit, past it, past three times it.
enum class HeartbeatStatus { kNone, kOk, kStale, kLost };

/// "none", "ok", "stale", "lost".
const char* HeartbeatStatusName(HeartbeatStatus status);

/// One emergency message of a node, as the view keeps it.
struct EmergencyView {
    std::uint8_t node = 0;           ///< the node that sent it
    std::uint16_t errorCode = 0;     ///< the emergency error code
    std::uint8_t errorRegister = 0;  ///< the error register it carried
    /// In words, as `monitor --all` words it: "0x2310 current, output side (over-current),
    /// error register 0x03 (generic, current), manufacturer 01 02 03 04 05".
    std::string text;
    std::chrono::system_clock::time_point at;  ///< the frame's capture time
};

/// One node as the view shows it: state, heartbeat, identity, boot and emergencies.
struct NodeView {
    std::uint8_t node = 0;  ///< the node id
    /// The slave's name in the network file, else its DCF's NodeName, else its EDS's
    /// ProductName; may be empty.
    std::string name;
    std::uint8_t state = 0xFF;  ///< NMT state of its last heartbeat or boot-up (0xFF: none)
    std::string stateName;      ///< "operational", "boot-up"...; empty with none
    std::optional<std::int64_t> heartbeatAgeMs;  ///< since its last heartbeat or boot-up
    std::int64_t heartbeatLimitMs = 0;  ///< the heartbeat limit in ms: the network file's producer
                                        ///< time x multiplier, or the default
    HeartbeatStatus heartbeat =
        HeartbeatStatus::kNone;            ///< its heartbeat against the limit, as of the call
    std::optional<NodeIdentity> identity;  ///< set by the host after a read
    std::optional<SlaveBootReport> boot;   ///< set by the host after a boot
    std::optional<EmergencyView>
        lastEmergency;               ///< its newest emergency, also where no history is kept
    std::size_t emergencyCount = 0;  ///< all heard, not only those kept in the history
    bool described = false;          ///< an EDS (or DCF) was given for it
    std::uint64_t version = 0;       ///< NetworkView::NodesVersion() when it last changed
};

/// The frames per second of one service.
struct ServiceRate {
    Service service = Service::kOther;  ///< the service
    double framesPerSecond = 0;         ///< its frames per second over the last second
};

/// The bus as a whole, as the view counts it.
struct BusView {
    std::uint32_t bitRate = 0;           ///< bit/s; 0: not known (no load reading, no network file)
    std::optional<double> load;          ///< 0..1 over the bridge's last second; none: not reported
    double framesPerSecond = 0;          ///< over the last second
    std::vector<ServiceRate> byService;  ///< every service, in the order of Service
    std::uint64_t overruns = 0;          ///< frames lost: the driver's capture buffer was full
    std::uint64_t busErrors = 0;         ///< bus errors the bridge reported
    std::uint64_t frames = 0;            ///< every frame taken
};

/// One line of the trace: a frame, or a bus error the bridge reported.
struct TraceLine {
    std::uint64_t seq = 0;              ///< from 1, one per line
    BusFrame frame;                     ///< a bus error: its time only
    bool busError = false;              ///< a bus error the bridge reported rather than a frame
    Service service = Service::kOther;  ///< the frame's service
    std::optional<std::uint8_t> node;   ///< the node it is from or for, where there is one
    /// As `monitor --all` prints it after the frame's bytes: "sent: " for the host's own
    /// frames, then the decoded summary ("heartbeat node 5: operational"); for a bus error
    /// "bus error reported by the bridge (error class 0x04)".
    std::string text;
    /// As a candump -l log line without the line break: "(1700000000.123456) can0 705#05"; a
    /// bus error as candump logs an error frame.
    std::string candump;
};

/// One mapped value of a PDO frame.
struct PdoValue {
    std::uint64_t seq = 0;        ///< from 1, one per value
    std::uint8_t node = 0;        ///< the node whose PDO it is
    std::string pdo;              ///< "TPDO1"
    std::string name;             ///< the entry's name in the node's EDS, else "0x6000:01"
    std::uint16_t index = 0;      ///< the mapped entry's index
    std::uint8_t subindex = 0;    ///< its subindex
    std::optional<double> value;  ///< numbers and truth values (1/0); none for a text
    std::string text;             ///< as the trace shows it: "7 (0x07)", "-1234", "true"
    std::int64_t timeMicros = 0;  ///< the frame's capture time, since the epoch
};

/// What a NetworkView keeps, how long a heartbeat may be late, and its clock.
struct ViewOptions {
    std::size_t traceCapacity = 20000;     ///< lines kept; the oldest go first
    std::size_t pdoValueCapacity = 65536;  ///< values kept; the oldest go first
    std::size_t emergencyHistory = 64;     ///< per node; the oldest go first
    std::chrono::milliseconds defaultHeartbeatLimit{
        3000};                 ///< the heartbeat limit of a node the network file gives none for
    std::string bus = "can0";  ///< the bus name of the candump lines
    /// The view's clock for heartbeat ages and frame rates (not for the frames' own times);
    /// empty: std::chrono::steady_clock::now.
    /// \threading Called on the thread that calls Take, Nodes, NodesChangedSince,
    /// NodesVersion or Bus, before the view takes its lock; it must not block.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
