// The concise DCF's decoder (concise_dcf.h) on arbitrary bytes: what `dcf apply --concise`
// and the boot read from a file.
//
// Checked: the bytes are refused with MasterError(kBadFile) and a reason, or decoded into
// as many entries as their count says, which encoded again give exactly the same bytes (so
// that nothing is dropped, added or reordered, and no trailing byte is taken silently).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/master_error.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<ConciseDcfEntry> entries;
    try {
        entries = DecodeConciseDcf(bytes);
    } catch (const MasterError& refused) {
        Check(refused.Kind() == Failure::kBadFile);
        Check(refused.what()[0] != '\0');
        return 0;
    }
    Check(size >= 4);
    const std::uint32_t count =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    Check(entries.size() == count);
    const std::vector<std::uint8_t> again = EncodeConciseDcf(entries);
    Check(again.size() == size && std::equal(again.begin(), again.end(), bytes.begin()));
    return 0;
}
