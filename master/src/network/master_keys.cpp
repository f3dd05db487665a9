// `options` and `master` of a network file.
#include <algorithm>
#include <cmath>

#include "network/network_keys.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

// The limit of every time-out of the boot: longer waits are a mistake, not a setting.
constexpr std::uint64_t kLongestTimeout = 3'600'000;  // ms
constexpr std::uint64_t kMostRetries = 100;

// CiA 301's bit rates, in kbit/s.
constexpr std::uint32_t kBitRates[] = {10, 20, 50, 125, 250, 500, 800, 1000};

std::uint32_t BitRate(const Field& field) {
    const auto kbit = static_cast<std::uint32_t>(Unsigned(field, 1, 1000));
    if (std::find(std::begin(kBitRates), std::end(kBitRates), kbit) == std::end(kBitRates)) {
        field.Refuse("'" + Text(field) +
                     "' kbit/s is no CANopen bit rate (10, 20, 50, 125, 250, 500, 800 or 1000)");
    }
    return kbit * 1000;
}

// A mapping of sub-index to value (`error_behavior`), checked; the master has no
// object of its own to write them to, so nothing is kept.
void CheckSubValues(const Field& field) {
    for (const Field& entry : MapEntries(field)) {
        const Field sub{entry.name, entry.key, entry.line};
        Unsigned(sub, 1, 0xFE);
        Unsigned(entry, 0, 0xFF);
    }
}

}  // namespace

std::filesystem::path ResolvePath(const std::string& text, const std::filesystem::path& folder) {
    std::filesystem::path path(std::u8string(text.begin(), text.end()));
    return path.is_absolute() || folder.empty() ? path : folder / path;
}

std::string Place(const std::string& origin, std::size_t line) {
    return origin + (line != 0 ? ":" + std::to_string(line) : std::string()) + ": ";
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

FileOptions ReadOptions(const Field& options, const std::filesystem::path& baseFolder) {
    FileOptions result;
    result.baseFolder = baseFolder;
    result.dcfPath = baseFolder;
    for (const Field& entry : MapEntries(options)) {
        CheckKnown(entry, {"dcf_path", "heartbeat_multiplier"});
        const std::string_view key = entry.Leaf();
        if (key == "dcf_path") {
            result.dcfPath = ResolvePath(Text(entry), baseFolder);
        } else {
            result.heartbeatMultiplier = PositiveReal(entry);
        }
    }
    return result;
}

MasterDescription ReadMaster(const Field& master, const FileOptions& options) {
    MasterDescription result;
    result.heartbeatMultiplier = options.heartbeatMultiplier;
    const Field* producer = nullptr;
    const std::vector<Field> entries = MapEntries(master);
    for (const Field& entry : entries) {
        CheckKnown(entry, {"node_id",
                           "baudrate",
                           "vendor_id",
                           "product_code",
                           "revision_number",
                           "serial_number",
                           "heartbeat_multiplier",
                           "heartbeat_consumer",
                           "heartbeat_producer",
                           "emcy_inhibit_time",
                           "sync_period",
                           "sync_window",
                           "sync_overflow",
                           "error_behavior",
                           "nmt_inhibit_time",
                           "start",
                           "start_nodes",
                           "start_all_nodes",
                           "reset_all_nodes",
                           "stop_all_nodes",
                           "boot_time",
                           "sdo_timeout",
                           "sdo_retries",
                           "boot_up_timeout",
                           "lss_step_timeout"});
        const std::string_view key = entry.Leaf();
        if (key == "node_id") {
            const auto id = Unsigned(entry, 1, 255);
            if (id > 127 && id != 255) {
                entry.Refuse("'" + Text(entry) +
                             "' is out of range (1 to 127, or 255: the master has no node id)");
            }
            result.nodeId = static_cast<std::uint8_t>(id);
        } else if (key == "baudrate") {
            result.bitRate = BitRate(entry);
        } else if (key == "vendor_id" || key == "product_code" || key == "revision_number" ||
                   key == "serial_number") {
            Unsigned(entry, 0, 0xFFFFFFFFu);  // the master's own 0x1018: no object here
        } else if (key == "heartbeat_multiplier") {
            result.heartbeatMultiplier = PositiveReal(entry);
        } else if (key == "heartbeat_consumer") {
            result.heartbeatConsumer = Boolean(entry);
        } else if (key == "heartbeat_producer") {
            result.heartbeatProducer = static_cast<std::uint16_t>(Time(entry, 0xFFFF, "ms"));
            producer = &entry;
        } else if (key == "emcy_inhibit_time" || key == "nmt_inhibit_time") {
            Time(entry, 0xFFFF, "x 100 us");
        } else if (key == "sync_period") {
            result.syncPeriodMicros = static_cast<std::uint32_t>(Time(entry, 0xFFFFFFFFu, "us"));
        } else if (key == "sync_window") {
            Time(entry, 0xFFFFFFFFu, "us");
        } else if (key == "sync_overflow") {
            const auto overflow = Unsigned(entry, 0, 240);
            if (overflow == 1) {
                entry.Refuse("'1' is no SYNC counter overflow (0: no counter, or 2 to 240)");
            }
        } else if (key == "error_behavior") {
            CheckSubValues(entry);
        } else if (key == "start") {
            result.start = Boolean(entry);
        } else if (key == "start_nodes") {
            result.startNodes = Boolean(entry);
        } else if (key == "start_all_nodes") {
            result.startAllNodes = Boolean(entry);
        } else if (key == "reset_all_nodes") {
            result.resetAllNodes = Boolean(entry);
        } else if (key == "stop_all_nodes") {
            result.stopAllNodes = Boolean(entry);
        } else if (key == "boot_time") {
            result.bootTime = static_cast<std::uint32_t>(Time(entry, kLongestTimeout, "ms"));
        } else if (key == "sdo_timeout") {
            result.sdoTimeout = static_cast<std::uint32_t>(Time(entry, kLongestTimeout, "ms", 1));
        } else if (key == "sdo_retries") {
            result.sdoRetries = static_cast<std::uint32_t>(Unsigned(entry, 0, kMostRetries));
        } else if (key == "boot_up_timeout") {
            result.bootUpTimeout =
                static_cast<std::uint32_t>(Time(entry, kLongestTimeout, "ms", 1));
        } else {
            result.lssStepTimeout = static_cast<std::uint32_t>(Time(entry, 60'000, "ms"));
        }
    }
    // The slaves watch the master with 0x1016, whose time is 16 bits of ms.
    if (producer && result.heartbeatProducer) {
        const double watch = std::ceil(*result.heartbeatProducer * result.heartbeatMultiplier);
        if (watch > 0xFFFF) {
            producer->Refuse("times the heartbeat multiplier gives the slaves " +
                             std::to_string(static_cast<std::uint64_t>(watch)) +
                             " ms to watch, more than their 0x1016 holds (65535 ms)");
        }
    }
    return result;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
