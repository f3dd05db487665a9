// Fault texts, as `tavikcan-sim --fault FAULT` and the bridge's `< fault FAULT >` read them
// (the latter from any client on the network).
//
// Checked: a refusal is a FaultSyntaxError only, with a message; a fault taken has its
// values within their ranges, and its canonical text reads back as the same fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/fault.h"

namespace {

using namespace tavikcan::sim;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckRanges(const Fault& fault) {
    Check(IsNodeFault(fault.kind) ? (fault.node >= 1 && fault.node <= 127) : fault.node == 0);
    Check(fault.drop_share_ppm <= 1'000'000);
    Check(fault.drop_count == 0 || fault.drop_share_ppm == 0);
    if (fault.kind == FaultKind::kDrop && !fault.off) {
        Check(fault.drop_count > 0 || fault.drop_share_ppm > 0);
    }
    if (fault.kind == FaultKind::kDelay && !fault.off) {
        Check(fault.delay.count() >= 1 && fault.delay.count() <= 3'600'000);
    }
    if (fault.kind == FaultKind::kErrorFrame && !fault.off) {
        Check(fault.error_class >= 1 && fault.error_class <= 0x1FFFFFFF);
    }
    Check(fault.emcy_data.size() <= 5);
    Check(fault.after.count() >= 0);
    Check(!fault.duration || fault.duration->count() >= 1);
    Check(!fault.every || fault.every->count() >= 1);
    Check(!(fault.duration && fault.manual_recovery));
    if (fault.off) {
        Check(fault.after.count() == 0 && !fault.duration && !fault.every);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Fault fault;
    try {
        fault = ParseFault(text);
    } catch (const FaultSyntaxError& error) {
        Check(error.what()[0] != '\0');
        return 0;
    }
    CheckRanges(fault);
    const std::string canonical = ToString(fault);
    Check(ParseFault(canonical) == fault);
    Check(ToString(ParseFault(canonical)) == canonical);
    return 0;
}
