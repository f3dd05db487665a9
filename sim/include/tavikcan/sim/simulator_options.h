/// \file
/// SimulatorOptions: what a Simulator is made with, and its log callback.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavikcan::sim {

/// Receives one log line (no trailing newline).
/// \threading Called on simulator threads (and on the caller's thread inside Start/Stop)
/// with no simulator lock held. It may call the simulator's query and fault functions, but
/// must not call Simulator::Stop and must not block for long: the bus waits for it.
using LogCallback = std::function<void(std::string_view line)>;

/// What a Simulator is made with: where it listens, its beacon, its bus and the bridge's
/// own settings, its limits and its callbacks. The defaults make a bridge on
/// 127.0.0.1:29536 with an untimed bus "can0".
struct SimulatorOptions {
    /// Where the bridge listens. Only loopback (127.0.0.0/8) is accepted.
    std::string listen_host = "127.0.0.1";
    /// TCP port of the bridge; 0 picks a free one (read it back with Simulator::Port()).
    std::uint16_t port = 29536;
    /// The one bus the bridge serves (`< open BUS >`), 1..16 characters, no blanks.
    std::string bus_name = "can0";
    /// Name announced in the discovery beacon.
    std::string bridge_name = "tavikcan-sim";
    /// MAC address announced in the beacon until a client changes it with `< setip >`.
    std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    /// IPv4 address announced in the beacon's `ip` attribute until `< setip >` changes it.
    /// Purely informative: the simulator never binds or sends to it.
    std::array<std::uint8_t, 4> announced_ip{127, 0, 0, 1};

    /// Discovery beacon: sent every `beacon_interval` (0 = no beacon) to the UDP target,
    /// which must lie in 127.0.0.0/8 (the loopback broadcast address by default).
    std::chrono::milliseconds beacon_interval{2000};
    std::string beacon_host = "127.255.255.255";  ///< the beacon's UDP target address
    std::uint16_t beacon_port = 42000;            ///< the beacon's UDP target port

    /// The bus's bit rate in bit/s, kMinBitRate..kMaxBitRate (tavikcan/sim/bit_rate.h), or 0
    /// for an untimed bus where every frame crosses at once (the default). A timed bus gives
    /// each frame its real length in bit times and lets waiting frames arbitrate. A rate in
    /// the baud-rate table also becomes the bridge's configured baud index; a client's
    /// `< setconfig >` changes the rate later (Simulator::SetBitRate too).
    std::uint32_t bit_rate = 0;

    /// The bridge's own settings as a client sees them through the extensions.
    std::uint8_t bridge_node_id = 0;
    /// Baud-rate index (0 = 1000 ... 8 = 10 kbit/s): 2 = 500 kbit/s. Only reported while the
    /// bus is untimed; a bit_rate in the table reports its own index.
    std::uint32_t bridge_baud = 2;
    std::uint8_t firmware_major = 1;  ///< firmware version the bridge reports, major
    std::uint8_t firmware_minor = 0;  ///< firmware version the bridge reports, minor

    /// Error frames reach raw-mode clients as `< error CLASS SECS.USECS >` only when set,
    /// like a socketcand daemon started with error reporting.
    bool report_error_frames = true;

    /// A client whose unsent output (frames, and replies to its commands) grows beyond
    /// this many bytes is too slow for the bus, or does not read at all, and is
    /// disconnected (with a log line) instead of stalling everybody else or filling the
    /// simulator's memory.
    std::size_t client_output_limit = 1024 * 1024;
    /// A connection that has not opened the bus (`< open BUS >`) this long after it was
    /// accepted is closed, with a log line, so that clients that connect and then say
    /// nothing cannot hold the bridge's connection slots for ever. 0 = never.
    std::chrono::milliseconds bus_open_timeout{5000};
    /// Bus frames are held back this long after the `< ok >` of `< rawmode >`, so that
    /// clients that read the reply with a single recv see it alone.
    std::chrono::milliseconds rawmode_holdback{100};

    /// LSS store configuration writes the nodes' configured node id and bit rate to this
    /// file, which is read when nodes are set up (a node with an entry starts with the
    /// stored id): see sim/README.md, section LSS, for its format. Empty: nodes answer
    /// store with "store not supported". A file that does not exist yet is created at the
    /// first store; one that cannot be parsed is refused (SimulatorError with the line).
    std::filesystem::path lss_store;

    /// Log lines: connections, bridge commands, faults, node events. With `log_frames`,
    /// every frame on the bus too.
    LogCallback log;
    bool log_frames = false;  ///< every frame on the bus goes to `log` too
    /// Warnings about what a node was made from: objects of an EDS file that were skipped,
    /// values that did not fit ("EDS 'device.eds': line 57: [2002]: ..."). They are in the
    /// log too (as "warning: ..."); this lets a program show them whether or not it logs.
    /// \threading Called on the thread that called AddEdsNode, before that call returns,
    /// with no simulator lock held; it must not throw.
    LogCallback warning;
};

}  // namespace tavikcan::sim
