#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "lss/lss_slave.h"
#include "tavikcan/sim/lss.h"

namespace tavikcan::sim {

// The nodes' non-volatile LSS memory: a text file that maps a node's identity to the node
// id and bit rate it stored (LSS store configuration), read when the simulator sets up
// its nodes, so that a restarted simulator starts them configured. One line per node:
//
//     # comments and blank lines are ignored
//     vendor=0x00000A5C product=0x00000401 revision=0x00010000 serial=0x00200001 node-id=3
//     bit-rate=125000
//
// Numbers decimal or hex with 0x; node-id 1..127 or `unconfigured`; bit-rate (optional:
// none means the node runs at the bus's rate) one of the CiA 305 table's rates in bit/s.
// Every write replaces the whole file atomically (a temporary file beside it, renamed
// over it), so a crash leaves the old or the new file, never half of one.
// Thread-safe: nodes store from the thread that holds the bus's turn, setup reads on the
// caller's.
class LssStore {
  public:
    explicit LssStore(std::filesystem::path path);

    // Reads the file; a file that does not exist yet is an empty store. SimulatorError
    // naming the file (and the line) for one that cannot be read or parsed.
    void Load();
    std::optional<LssStoredSettings> Find(const LssIdentity& identity) const;
    // Records the settings and writes the file: kOk, or kMediaError when it cannot be
    // written (the record is kept in memory then, as the node would have it in RAM).
    LssStoreResult Save(const LssIdentity& identity, const LssStoredSettings& settings);
    const std::filesystem::path& Path() const { return path_; }

    // The file's text for `entries`, and its parse; exposed for tests and the fuzzer.
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    using Entries = std::map<Key, LssStoredSettings>;
    static std::string Format(const Entries& entries);
    // SimulatorError "line N: ..." for a line it cannot take.
    static Entries Parse(const std::string& text);
    static Key KeyOf(const LssIdentity& identity) {
        return {identity.vendor_id, identity.product_code, identity.revision, identity.serial};
    }

  private:
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    Entries entries_;
};

}  // namespace tavikcan::sim
