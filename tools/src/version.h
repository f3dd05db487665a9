// `tavikcan --version`: the tool's, the library's and the driver's versions.
#pragma once

#include "common_options.h"

namespace tavikcan::tool {

// Prints "tavikcan <version>", "library <version>" and "driver <path> <file version>"
// when the driver (--driver, else the default) loads, else "driver: not loadable
// (<reason>)"; one JSON document with --json. Returns kExitOk either way.
int PrintVersion(const CommonOptions& common);

}  // namespace tavikcan::tool
