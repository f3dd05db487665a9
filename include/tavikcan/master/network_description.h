/// \file
/// A CANopen network as a network file describes it: the master and each slave, with what
/// the boot checks, writes and starts. Plain data: ReadNetworkFile (network_file.h) fills
/// it from a YAML file with the keys of dcfgen's bus description; a host may as well build
/// one in code. Every time is in milliseconds unless its name says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What a slave must be. A field that is absent or 0 is not checked. Unless the file gives
/// it, each is the slave's DCF's own value (0x1000, 0x1018 sub 1..4).
struct ExpectedIdentity {
    std::optional<std::uint32_t> deviceType;   ///< 0x1000
    std::optional<std::uint32_t> vendorId;     ///< 0x1018:01
    std::optional<std::uint32_t> productCode;  ///< 0x1018:02
    std::optional<std::uint32_t> revision;     ///< 0x1018:03
    std::optional<std::uint32_t> serial;       ///< 0x1018:04
};

/// One mapped object of a PDO.
struct PdoMappingDescription {
    std::uint16_t index = 0;    ///< the object's index
    std::uint8_t subindex = 0;  ///< its subindex
};

/// A slave's RPDO or TPDO as the file sets it; absent fields stay as the DCF has them.
struct PdoDescription {
    bool transmit = false;        ///< a TPDO (`tpdo`), else an RPDO (`rpdo`)
    std::uint16_t number = 1;     ///< the PDO's number (`tpdo1`: 1), 1..512
    std::optional<bool> enabled;  ///< valid (COB-ID bit 31 clear) or not; absent: as the DCF has it
    std::optional<std::uint32_t> cobId;        ///< absent: `auto`, the predefined connection set
    std::optional<std::uint8_t> transmission;  ///< the transmission type (communication subindex 2)
    std::optional<std::uint16_t> inhibitTime;  ///< in 100 us, as the object holds it
    std::optional<std::uint16_t> eventTimer;   ///< in ms (communication subindex 5)
    std::optional<std::uint16_t> eventDeadline;  ///< the deadline of an RPDO's event timer, in ms
    std::optional<std::uint8_t> syncStart;  ///< the SYNC start value (communication subindex 6)
    std::optional<std::vector<PdoMappingDescription>>
        mapping;  ///< the mapped objects in order; absent: the DCF's mapping
};

/// An extra SDO write of the file's `sdo` list, after the configuration.
struct SdoWriteDescription {
    std::uint16_t index = 0;    ///< the entry's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::string value;          ///< as the file writes it; its type is the DCF's for that entry
};

/// Where a value came from in the file, so that a refusal can name it.
struct FileLocation {
    std::size_t line = 0;  ///< 1-based; 0 when not from a file
    std::string key;       ///< "motor.node_id"
};

/// One slave of the network as the file describes it: its node id, DCF, the identity it
/// must have, and how the boot treats it.
struct SlaveDescription {
    std::string name;                  ///< the slave's key in the file
    std::uint8_t nodeId = 0;           ///< 1..127 (or the one LSS gives it)
    std::filesystem::path dcf;         ///< EDS or DCF, resolved against dcf_path
    std::filesystem::path conciseDcf;  ///< a concise DCF instead of the DCF's values; may be empty
    ExpectedIdentity identity;         ///< what it must be (the identity check)
    bool mandatory = false;            ///< its failure fails the boot (BootReport::Succeeded)
    bool boot = true;                  ///< false: the master leaves the slave alone
    bool resetCommunication = true;    ///< NMT reset communication before the boot
    std::optional<std::uint8_t> restoreConfiguration;  ///< 0x1011 sub to write "load" to
    std::optional<std::uint16_t> heartbeatProducer;    ///< written to 0x1017
    bool heartbeatConsumer = true;                     ///< the master watches its heartbeat
    /// The master counts a heartbeat lost after the period times this.
    double heartbeatMultiplier = 3.0;
    std::optional<std::uint32_t> configurationDate;  ///< 0x1020:01, days since 1984-01-01
    std::optional<std::uint32_t> configurationTime;  ///< 0x1020:02, ms after midnight
    std::vector<std::pair<std::uint8_t, std::uint8_t>> errorBehavior;  ///< 0x1029 sub, value
    std::vector<PdoDescription> pdos;      ///< the file's PDOs, written after the configuration
    std::vector<SdoWriteDescription> sdo;  ///< the file's extra SDO writes, after the PDOs
    /// The application software version 0x1F56:01 must hold (`software_version`); absent
    /// or 0: not checked. The boot downloads no program: `softwareFile` is only named.
    std::optional<std::uint32_t> softwareVersion;
    std::filesystem::path softwareFile;  ///< the program file for `software_version`, only named
    bool lss = false;       ///< assigned its node id by LSS from `identity` before the boot
    FileLocation location;  ///< where the slave is in the file
};

/// The master's part of the network file: its own node id, the bus, and how the boot runs.
struct MasterDescription {
    std::uint8_t nodeId = 255;             ///< the master's own node id (1..127; 255: none)
    std::optional<std::uint32_t> bitRate;  ///< in bit/s (the file's `baudrate` is kbit/s)
    /// ms; each slave watches it (its 0x1016) for this period times the multiplier.
    std::optional<std::uint16_t> heartbeatProducer;
    bool heartbeatConsumer = true;     ///< it consumes the slaves' heartbeats
    double heartbeatMultiplier = 3.0;  ///< a heartbeat is lost after its period times this
    std::optional<std::uint32_t> syncPeriodMicros;  ///< `sync_period`
    bool start = true;                              ///< start the slaves after the boot
    bool startNodes = true;                         ///< start each slave when it is ready
    bool startAllNodes = false;             ///< one NMT start for all, once every slave is ready
    bool resetAllNodes = false;             ///< one NMT reset communication for all before the boot
    bool stopAllNodes = false;              ///< NMT stop for all before the boot
    std::optional<std::uint32_t> bootTime;  ///< the whole boot's limit, in ms
    /// Time-outs and retries of the boot's steps.
    std::uint32_t sdoTimeout = 1000;     ///< each SDO transfer, in ms
    std::uint32_t sdoRetries = 2;        ///< attempts after a failed transfer
    std::uint32_t bootUpTimeout = 5000;  ///< a boot-up or heartbeat after a reset, in ms
    std::uint32_t lssStepTimeout = 0;    ///< in ms; 0: from the bit rate (lss_timing.h)
};

/// A network as a network file describes it (ReadNetworkFile): the master and its slaves.
struct NetworkDescription {
    std::filesystem::path file;            ///< the network file itself, if read from one
    MasterDescription master;              ///< the master's settings
    std::vector<SlaveDescription> slaves;  ///< in the file's order
    std::vector<std::string> warnings;     ///< slaves ignored and why, with their line
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
