// The reader of PEAK TRC 2.1 files (common/trace), fed any text: trace_round_trip.h says what
// holds.
#include "trace_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tavikcan::trace::fuzz::CheckRoundTrip(tavikcan::trace::Format::kPeakTrc, data, size);
}
