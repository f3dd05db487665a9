/*
 * Registers --retries through the shared integer option helper, bounded by 0 and kMostRetries.
 */
#include "retries.h"

#include "tavikcan/cli/options.h"

namespace tavikcan::tool {

CLI::Option* AddRetriesOption(CLI::App& app, std::int32_t& retries, const char* help) {
    return cli::AddInteger(app, "--retries", retries, 0, kMostRetries, "N", help);
}

}  // namespace tavikcan::tool
