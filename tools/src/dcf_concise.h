// `tavikcan dcf compile` and `dcf apply --concise` (command_dcf.cpp parses them): a DCF's
// values as a concise DCF file, and a concise DCF written to a node, both through the
// master library's concise_dcf.h. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common_options.h"
#include "tavikcan/eds/eds_file.h"

namespace tavikcan::tool {

// Writes the concise DCF of `dcf` (read from `dcfPath`) for `node` to `outPath` (replaced
// whole once written, as `sdo read --file` writes; "-" for stdout, the summary then on
// stderr) and says what it holds and what it leaves out. Returns the exit code.
int RunDcfCompile(const CommonOptions& common, const std::string& dcfPath, const eds::EdsFile& dcf,
                  std::uint8_t node, bool defaults, const std::string& outPath);

// Writes the concise DCF at `path` ("-": standard input) to `node`, up to the first entry
// the node refuses or does not answer; with `dryRun` lists its entries without connecting.
// Returns the exit code: 0 when every entry was written, that of the failure otherwise.
int RunConciseApply(const CommonOptions& common, std::uint8_t node, const std::string& path,
                    bool dryRun, std::int32_t retries);

}  // namespace tavikcan::tool
