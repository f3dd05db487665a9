#include "tavikcan/master/node_entries.h"

#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

std::vector<EntryRead> ReadEntries(TavikCanInterface& can, std::uint8_t node,
                                   const std::vector<EntryToRead>& entries,
                                   std::atomic<std::size_t>& done, const SdoProgressSource* sizes) {
    std::vector<EntryRead> results(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryToRead& entry = entries[i];
        EntryRead& result = results[i];
        try {
            result.bytes = ReadObject(can, node, entry.index, entry.subindex, entry.limit, sizes);
            result.outcome = EntryRead::Outcome::kRead;
        } catch (const TavikCanInteropSdoException& error) {
            const Failure kind = FailureOfSdo(error);
            if (kind == Failure::kBridge) {
                throw;  // no entry after it can be read either
            }
            const auto& sdo = error.Result();
            const std::int32_t code = sdo ? sdo->ResultCode() : 0;
            result.failureKind = kind;
            if (code == TAVIKCAN_RESULT_SDO_ABORTED) {
                result.outcome = EntryRead::Outcome::kAborted;
                result.abortCode = sdo->AbortCode();
            } else {
                result.outcome = EntryRead::Outcome::kFailed;
            }
            result.failure = code == TAVIKCAN_RESULT_BUFFER_OVERRUN
                                 ? "larger than " + std::to_string(entry.limit) + " bytes"
                                 : SdoFailureText(error);
            if (code == TAVIKCAN_RESULT_TIMEOUT) {
                ++done;
                break;  // the rest stay kNotTried
            }
        }
        ++done;
    }
    return results;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
