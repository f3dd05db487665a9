/// \file
/// What a network boot (network_boot.h) tells: the step each slave is at, as it moves,
/// and in the end a report per slave with its result, its error status letter
/// (boot_error_letters.h) and the time it took. Plain data.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The steps of one slave's boot, in their order.
enum class BootStep {
    kWaiting,             ///< not begun yet
    kLssAssign,           ///< given its node id by LSS
    kReset,               ///< restore defaults, NMT reset communication, wait for the boot-up
    kIdentity,            ///< 0x1000 and 0x1018:01..04 against the expected
    kState,               ///< not operational already
    kConfigurationCheck,  ///< 0x1020 against the expected
    kDownload,            ///< the DCF or concise DCF, then the file's PDOs and extra writes
    kErrorControl,        ///< 0x1017 written, the first heartbeat awaited
    kReady,               ///< waiting for the others (start_all_nodes) or for nothing
    kStart,               ///< NMT start, then operational in its heartbeat
    kDone,                ///< ended: see the result
};

/// "identity check", "configuration download", ...
const char* BootStepName(BootStep step);

/// How one slave's boot ended.
enum class SlaveBootResult {
    kBooted,   ///< configured and started (or left pre-operational where the file says)
    kChecked,  ///< a dry run: identity and configuration checked, nothing written
    kFailed,   ///< see the letter and the detail
    kSkipped,  ///< `boot: false`: the master left it alone
    /// A node on the bus (its boot-up or heartbeat) that the network does not list: error
    /// A; the master leaves it alone, and it fails no boot.
    kUnlisted,
};

/// "booted", "checked", "failed", "skipped", "not listed"
const char* SlaveBootResultName(SlaveBootResult result);

/// One step of one slave, as it happens.
struct BootProgress {
    std::string name;                    ///< the slave's name in the file
    std::uint8_t nodeId = 0;             ///< its node id
    BootStep step = BootStep::kWaiting;  ///< the step it is at now
    std::string detail;  ///< "0x1020 matches: no download", "DCF: 12 of 30 entries", ...
    /// kDone only: the result, and the letter of a failure (0: none).
    SlaveBootResult result = SlaveBootResult::kBooted;
    char letter = 0;  ///< kDone: the error status letter of a failure, 0 for none
};

/// How one slave's boot ended: its result, the letter and step of a failure, what was written.
struct SlaveBootReport {
    std::string name;         ///< the slave's name in the file
    std::uint8_t nodeId = 0;  ///< its node id
    bool mandatory = false;   ///< the file marks it mandatory: its failure fails the boot
    SlaveBootResult result =
        SlaveBootResult::kBooted;           ///< booted, checked, failed, skipped or not listed
    char letter = 0;                        ///< the error status letter of a failure, 0 for none
    BootStep failedStep = BootStep::kDone;  ///< the step it failed at; kDone when none
    std::string detail;       ///< what happened, in words ("0x1018:01 is 0x00000123, expected ...")
    bool downloaded = false;  ///< the configuration was written
    bool downloadNeeded = false;            ///< a dry run: 0x1020 did not match (or is not checked)
    std::size_t entriesWritten = 0;         ///< DCF entries, PDO entries and extra writes
    bool started = false;                   ///< the master sent it NMT start
    std::chrono::milliseconds duration{0};  ///< from its first step to its last
};

/// What NetworkBoot::Run did: a report per slave.
struct BootReport {
    /// In the file's order; then the nodes heard that the network does not list (kUnlisted).
    std::vector<SlaveBootReport> slaves;
    bool dryRun = false;                    ///< the boot was a dry run (BootOptions::dryRun)
    std::chrono::milliseconds duration{0};  ///< from the start of Run to its end

    /// True when no mandatory slave failed.
    bool Succeeded() const {
        for (const SlaveBootReport& slave : slaves) {
            if (slave.mandatory && slave.result == SlaveBootResult::kFailed) {
                return false;
            }
        }
        return true;
    }
};

/// A heartbeat the master watches that no longer comes.
struct HeartbeatLoss {
    std::string name;                          ///< the slave's name in the file
    std::uint8_t nodeId = 0;                   ///< its node id
    std::chrono::system_clock::time_point at;  ///< when the master noticed it
    std::uint8_t lastState = 0xFF;             ///< the NMT state of the last heartbeat
    std::chrono::milliseconds silence{0};      ///< since the last heartbeat
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
