// Optional exports of a driver beyond the 24 entry points (the open driver's, declared
// in tavikcan/open_driver/results.h), looked up by name in the module the library
// loaded. Another driver lacks them, and then a host does without.
#pragma once

#include <string>

namespace tavikcan::tool {

// The address of `name` in the loaded driver module at `driverPath` (its full path, as
// the library's DllVersion gives it), or null when the module is not loaded or lacks it.
// Loads nothing and keeps no reference: the module must stay loaded while the address is
// used.
void* FindDriverExport(const std::string& driverPath, const char* name);

}  // namespace tavikcan::tool
