// ApplyConciseDcf (concise_dcf.h): the entries written in order, up to the first failure.
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

// Entries written before a failure stay written on the node; nothing is rolled back. Only SDO
// exceptions end up in the report, others pass through to the caller.
ConciseDcfApplyReport ApplyConciseDcf(
    TavikCanInterface& can, std::uint8_t node, const std::vector<ConciseDcfEntry>& entries,
    const std::function<void(const ConciseDcfEntry&, std::size_t)>& progress) {
    ConciseDcfApplyReport report;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConciseDcfEntry& entry = entries[i];
        try {
            WriteObject(can, node, entry.index, entry.subindex, entry.data);
        } catch (const TavikCanInteropSdoException& error) {
            // Of 5 entries with the third failing, `written` is 2, `failedAt` 2 and `notTried` 2:
            // the failed entry itself is in neither count.
            report.failedAt = i;
            report.failure = SdoFailureText(error);
            report.failureKind = FailureOfSdo(error);
            report.notTried = entries.size() - i - 1;
            return report;
        }
        ++report.written;
        // Called after a successful write only, so a failure is seen in the report alone.
        if (progress) {
            progress(entry, i);
        }
    }
    return report;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
