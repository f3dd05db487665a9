/// \file
/// DcfApplier: applying a DCF to a node, and its report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_procedure.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What became of one action of the plan, or of one entry it skips.
struct DcfActionResult {
    /// What the action was.
    enum class Kind {
        kWrite,  ///< one entry (`value`)
        kPdo,    ///< one PDO (`action`)
        kSkip,   ///< an entry not written (`skip`)
        kBad,    ///< an entry whose value is unusable (`skip`): counted as failed
    };
    Kind kind = Kind::kWrite;           ///< write, PDO, skip or bad value
    const DcfValue* value = nullptr;    ///< kWrite: the entry, in the plan
    const DcfAction* action = nullptr;  ///< kWrite and kPdo: the plan's action
    const DcfSkip* skip = nullptr;      ///< kSkip and kBad
    /// kWrite and kPdo: written (in a dry run: would be); otherwise `failure` says why not.
    bool written = false;
    std::string failure;                   ///< a failed write: "abort 0x06010002 (...)"
    Failure failureKind = Failure::kNone;  ///< of `failure`
    /// kPdo: the steps done (a dry run: planned), and the outcome of the procedure where it
    /// ran (its failed step, whether it left the PDO invalid).
    std::vector<PdoStep> steps;
    std::optional<PdoOutcome> outcome;  ///< kPdo: see steps
};

/// An entry written whose read-back is not what was written.
struct DcfReadBackDifference {
    const DcfValue* value = nullptr;                ///< the entry, in the plan
    std::optional<std::vector<std::uint8_t>> read;  ///< none: it could not be read back
    std::string failure;                            ///< why not, in words
};

/// What DcfApplier::Apply did with a plan, action by action, and the sums.
struct DcfApplyReport {
    std::vector<DcfActionResult> actions;  ///< in the order they were done
    std::size_t notTried = 0;              ///< entries left after a write got no answer
    std::vector<DcfReadBackDifference>
        differences;          ///< entries whose read-back differs from what was written
    std::size_t written = 0;  ///< entries (a PDO counts each of its entries)
    std::size_t skipped = 0;  ///< entries not written on purpose (kSkip)
    std::size_t failed = 0;   ///< failed writes, bad values and entries not tried
    /// The kind of the first failure (kBadValue for a bad value); kNone when none failed.
    Failure firstFailure = Failure::kNone;

    /// True when every entry is in force as the file wants it.
    bool Succeeded() const { return firstFailure == Failure::kNone && differences.empty(); }
};

/// Applying a DCF to a node: the plan's entries written one by one, in the file's order, a
/// PDO's parameters through the PDO procedure (pdo_procedure.h), the entries the file wants
/// kept skipped in their place, and what was written read back at the end.
///
/// Errors: a failed write does not raise; it is reported in its DcfActionResult, and a node
/// that does not answer one write is not asked again (the entries after it are counted as
/// not tried), since each would wait out the time-out. A lost connection raises the client
/// library's exception; what the TransferRunner raises passes (sdo_access.h).
///
/// \threading Apply blocks the calling thread for the transfers; `progress` runs on that
/// thread after each action, with no lock held. It must not use the same TavikCanInterface
/// for transfers of its own to the node while Apply runs.
class DcfApplier {
  public:
    /// Hears of each action once it is done.
    /// \threading Runs on the thread that called Apply, after each action, with no lock held.
    /// It must not make transfers of its own to the node on the same TavikCanInterface.
    using Progress = std::function<void(const DcfActionResult&)>;

    /// Writes to `node` through `can` (connected, owned by the host); a null `can` makes a
    /// dry run: nothing is sent, every action is reported as it would be done.
    DcfApplier(Interop::TavikCanInterface* can, std::uint8_t node) : can_(can), node_(node) {}

    /// Applies `plan` (PlanDcf); the report points into `plan`, which must outlive it.
    DcfApplyReport Apply(const DcfPlan& plan, const Progress& progress = {}) const;

  private:
    Interop::TavikCanInterface* can_;
    std::uint8_t node_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
