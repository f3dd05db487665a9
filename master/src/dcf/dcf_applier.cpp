/*
 * Carries out a DCF plan on a node, or goes through it without one when the interface pointer is
 * null, and reports what became of each part. Actions run in plan order, with the skipped entries
 * reported between them, and each result goes into the report and to the progress callback. Values
 * that were written are collected on the way and read back after the last action. The report
 * points into the plan instead of copying it, so the plan must outlive the report. If the first
 * recorded failure is a missing answer, the remaining actions are only counted and nothing is read
 * back.
 */
#include "tavikcan/master/dcf_applier.h"

#include <algorithm>

#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// The state of one pass over a plan. Good for a single Apply, which moves the report out at the
// end.
class Run {
  public:
    Run(TavikCanInterface* can, std::uint8_t node, const DcfApplier::Progress& progress)
        : can_(can), node_(node), progress_(progress) {}

    DcfApplyReport Apply(const DcfPlan& plan) {
        std::vector<const DcfValue*> written;
        std::size_t skip = 0;
        // Skipped entries are reported in their place among the written ones.
        auto reportSkips = [&](std::uint16_t before) {
            // `skip` is shared by all calls, so each skipped entry is reported once. With skips at
            // 0x1000 and 0x1400 and a write to 0x1200 between them, the first is reported before
            // the write and the second by the loop after the actions. A skip with the same index
            // as the action comes after it.
            for (; skip < plan.skipped.size() && plan.skipped[skip].index < before; ++skip) {
                Skip(plan.skipped[skip]);
            }
        };
        for (const DcfAction& action : plan.actions) {
            if (report_.firstFailure == Failure::kNoAnswer) {
                // Counted in entries, not in actions: a PDO with 4 values in the file adds 4.
                report_.notTried += action.write ? 1 : action.pdoValues.size();
                continue;
            }
            if (action.write) {
                reportSkips(action.write->index);
                WriteOne(action, written);
            } else {
                reportSkips(action.pdo->pdo.CommunicationIndex());
                WritePdo(action, written);
            }
        }
        for (; skip < plan.skipped.size(); ++skip) {
            Skip(plan.skipped[skip]);
        }
        // Entries not tried count as failed as well. They are added directly and not through Fail,
        // since the first failure is already known here.
        report_.failed += report_.notTried;
        // Reading waits until all actions are through, so it shows what the node holds at the end
        // and not what it held just after each write.
        if (can_ != nullptr && report_.firstFailure != Failure::kNoAnswer) {
            CheckBack(written);
        }
        // A member is not moved on return by itself; without std::move the whole report would be
        // copied.
        return std::move(report_);
    }

  private:
    // Later failures only raise the count; the kind of the first one is kept and decides in Apply
    // whether to go on.
    void Fail(Failure kind, std::size_t entries) {
        report_.failed += entries;
        if (report_.firstFailure == Failure::kNone) {
            report_.firstFailure = kind;
        }
    }

    // The callback gets the element stored in the report. The reference holds only during the
    // call, as the next push_back may move the elements.
    void Done(DcfActionResult result) {
        report_.actions.push_back(std::move(result));
        if (progress_) {
            progress_(report_.actions.back());
        }
    }

    void Skip(const DcfSkip& skip) {
        DcfActionResult result;
        result.kind = skip.bad ? DcfActionResult::Kind::kBad : DcfActionResult::Kind::kSkip;
        result.skip = &skip;
        // A bad value counts as a failure even without a node, so a dry run finds it too.
        if (skip.bad) {
            Fail(Failure::kBadValue, 1);
        } else {
            ++report_.skipped;
        }
        Done(std::move(result));
    }

    void WriteOne(const DcfAction& action, std::vector<const DcfValue*>& written) {
        const DcfValue& value = *action.write;
        DcfActionResult result;
        result.kind = DcfActionResult::Kind::kWrite;
        result.value = &value;
        result.action = &action;
        // Without a node the value counts as written though nothing is sent, so the totals show
        // what a run would do. It is not added to `written`, which lists only what a node has
        // accepted.
        if (can_ != nullptr) {
            try {
                WriteObject(*can_, node_, value.index, value.subindex, value.bytes);
            } catch (const TavikCanInteropSdoException& error) {
                result.failure = SdoFailureText(error);
                result.failureKind = FailureOfSdo(error);
                Fail(result.failureKind, 1);
                Done(std::move(result));
                return;
            }
            written.push_back(&value);
        }
        result.written = true;
        ++report_.written;
        Done(std::move(result));
    }

    void WritePdo(const DcfAction& action, std::vector<const DcfValue*>& written) {
        DcfActionResult result;
        result.kind = DcfActionResult::Kind::kPdo;
        result.action = &action;
        // No COB-ID can be read without a node, so the steps are planned with none given.
        if (can_ == nullptr) {
            result.steps = PlanPdoChange(*action.pdo, std::nullopt);
            result.written = true;
            report_.written += action.pdoValues.size();
            Done(std::move(result));
            return;
        }
        PdoOutcome outcome = ApplyPdoChange(*can_, node_, *action.pdo);
        // Copied, not moved, because the whole outcome is handed to the result below. After a
        // failure these are the steps that were done up to it.
        result.steps = outcome.done;
        if (outcome.failed) {
            result.failure = outcome.failure;
            result.failureKind = outcome.failureKind;
            // Not one of the PDO's entries is in force as the file wants it.
            Fail(outcome.failureKind, action.pdoValues.size());
        } else {
            result.written = true;
            report_.written += action.pdoValues.size();
            for (const DcfValue& value : action.pdoValues) {
                written.push_back(&value);
            }
        }
        result.outcome = std::move(outcome);
        Done(std::move(result));
    }

    void CheckBack(const std::vector<const DcfValue*>& written) {
        for (const DcfValue* value : written) {
            // False for write-only entries, which PlanDcf marks so because they cannot be read.
            if (!value->readBack) {
                continue;
            }
            DcfReadBackDifference difference;
            difference.value = value;
            try {
                // The limit grows with the value, so one longer than the default limit can still
                // be read back whole.
                auto bytes = ReadObject(
                    *can_, node_, value->index, value->subindex,
                    std::max<std::int32_t>(kDefaultReadLimit,
                                           static_cast<std::int32_t>(value->bytes.size())));
                // Compared byte for byte, also for reals: -0.0 written and 0.0 read is a
                // difference.
                if (bytes == value->bytes) {
                    continue;
                }
                difference.read = std::move(bytes);
            } catch (const TavikCanInteropSdoException& error) {
                // A failed read is listed as a difference too, but changes neither the failure
                // count nor the first failure.
                difference.failure = SdoFailureText(error);
            }
            report_.differences.push_back(std::move(difference));
        }
    }

    TavikCanInterface* can_;
    std::uint8_t node_;
    // Only a reference: the callback must live as long as the run, which DcfApplier::Apply ensures
    // by keeping the run within its own call.
    const DcfApplier::Progress& progress_;
    DcfApplyReport report_;
};

}  // namespace

DcfApplyReport DcfApplier::Apply(const DcfPlan& plan, const Progress& progress) const {
    return Run(can_, node_, progress).Apply(plan);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
