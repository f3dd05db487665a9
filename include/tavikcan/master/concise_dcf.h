/// \file
/// The concise DCF (the format of 0x1F22): a DCF's values as the SDO writes that put them
/// on a node, in the order they are made. An UNSIGNED32 number of entries, then per entry an
/// UNSIGNED16 index, an UNSIGNED8 subindex, an UNSIGNED32 data size in bytes and the data;
/// every number little-endian. It holds no names and no data types: what a node does with
/// an entry is what it does with that SDO write.
///
/// Errors: what this library refuses (a file that is no concise DCF, a DCF with a value
/// that is no value of its type) raises MasterError with its Failure kind. ApplyConciseDcf
/// does not raise for a write the node fails: it stops there and says so in its report. A
/// lost connection raises the client library's exception; what the TransferRunner raises
/// passes (sdo_access.h).
///
/// \threading The pure functions (compile, encode, decode, read) share no state and are safe
/// from any thread. ApplyConciseDcf blocks the calling thread for the transfers; `progress`
/// runs on that thread after each entry the node took, with no lock held. It must not use the
/// same TavikCanInterface for transfers of its own to the node while ApplyConciseDcf runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One SDO write of a concise DCF.
struct ConciseDcfEntry {
    std::uint16_t index = 0;         ///< the entry's index
    std::uint8_t subindex = 0;       ///< its subindex
    std::vector<std::uint8_t> data;  ///< the bytes the download writes

    /// Same index, subindex and bytes.
    bool operator==(const ConciseDcfEntry&) const = default;
};

/// Largest concise DCF ReadConciseDcfFile reads. A node takes one through a single SDO
/// download of 0x1F22, and the configurations of whole networks stay far below this.
inline constexpr std::uintmax_t kMaxConciseDcfFileSize = 64 * 1024 * 1024;

/// The entries of a DCF as the boot writes them: its plan's values (PlanDcf, dcf_plan.h) in
/// the same order, $NODEID resolved for `node`, ParameterValue of each entry (DefaultValue
/// with `defaults`), PDO parameters in the order of the PDO procedure (pdo_procedure.h:
/// invalidate, mapping count 0, entries, count, parameters, valid COB-ID).
///
/// Entries without a value are not part of it. Left out as `dcf apply` skips them (each in
/// `leftOut` with its reason, when given): read-only and const entries, domains without a
/// value, type definitions, the highest sub-index of a PDO's communication parameters, and
/// the store and restore commands (0x1010, 0x1011), whose writes start something rather
/// than set it.
///
/// A concise DCF cannot read the node's COB-ID before it invalidates a PDO, as the procedure
/// does on a live node: the invalidating write carries the DCF's DefaultValue of the COB-ID
/// (what the node holds after a reset of communication, which the boot makes first), or its
/// ParameterValue when the DCF gives no DefaultValue; a PDO without a COB-ID in the DCF
/// refuses the DCF (MasterError kBadFile). The last write gives the ParameterValue as the
/// file has it, or the DefaultValue again where the file sets none.
///
/// A value that is no value of its entry's type refuses the whole DCF (MasterError
/// kBadValue, naming the entry and its line): a concise DCF without it would configure the
/// node otherwise than the DCF says, without a word.
std::vector<ConciseDcfEntry> CompileConciseDcf(const eds::EdsFile& dcf, std::uint8_t node,
                                               bool defaults,
                                               std::vector<DcfSkip>* leftOut = nullptr);

/// The bytes of a concise DCF of `entries`. MasterError(kBadValue) for more entries, or an
/// entry with more data, than an UNSIGNED32 counts.
std::vector<std::uint8_t> EncodeConciseDcf(const std::vector<ConciseDcfEntry>& entries);

/// The entries of a concise DCF. MasterError(kBadFile), saying where and why, for a file
/// shorter than its count, a count that does not match the entries, a data size beyond the
/// end of the file, and bytes after the last entry.
std::vector<ConciseDcfEntry> DecodeConciseDcf(std::span<const std::uint8_t> bytes);

/// The entries of the concise DCF at `path`. MasterError(kBadFile) naming the path for a
/// file that cannot be read, is no regular file or is larger than kMaxConciseDcfFileSize,
/// and as DecodeConciseDcf.
std::vector<ConciseDcfEntry> ReadConciseDcfFile(const std::filesystem::path& path);

/// What ApplyConciseDcf did: the entries before `failedAt` were written, the one at it was
/// not, and those after it were not tried.
struct ConciseDcfApplyReport {
    std::size_t written = 0;               ///< entries the node took
    std::optional<std::size_t> failedAt;   ///< the position of the entry that failed
    std::string failure;                   ///< why, in words: "abort 0x06010002 (...)"
    Failure failureKind = Failure::kNone;  ///< of `failure`
    std::size_t notTried = 0;              ///< entries after the failed one

    /// Whether every entry was written.
    bool Succeeded() const { return failureKind == Failure::kNone; }
};

/// Writes `entries` to `node` in their order, one SDO download each (sdo_access.h: through
/// the transfer runner, so that the host's Ctrl-C ends it), and stops at the first the node
/// refuses or does not answer: an entry that depends on one before it (a PDO's mapping on
/// its invalidation) must not be written without it. `progress` gets each entry the node
/// took and its position in `entries`.
ConciseDcfApplyReport ApplyConciseDcf(
    Interop::TavikCanInterface& can, std::uint8_t node, const std::vector<ConciseDcfEntry>& entries,
    const std::function<void(const ConciseDcfEntry&, std::size_t)>& progress = {});

}  // namespace Tavik::Metrology::Can::TavikCan::Master
