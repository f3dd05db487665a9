#include "text/user_numbers.h"

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// The one number rule lives in common/cli's numbers (TavikCan::cli_numbers, no command
// line library); its refusals become the master library's own here, so that no type of
// common/cli reaches a host.
std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex) {
    try {
        return ::tavikcan::cli::ParseUnsigned(text, max, what, hex);
    } catch (const ::tavikcan::cli::UsageError& error) {
        throw MasterError(Failure::kBadValue, error.what());
    }
}

std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex) {
    try {
        return ::tavikcan::cli::ParseInteger(text, min, max, what, hex);
    } catch (const ::tavikcan::cli::UsageError& error) {
        throw MasterError(Failure::kBadValue, error.what());
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
