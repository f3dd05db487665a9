// The open driver's optional exports beyond the 24 entry points (bridge beacons, SDO
// progress; tavikcan/open_driver/results.h): the library does not bind them, so the tool
// looks them up by name in the driver module the library loaded. Another driver lacks
// them, and the tool then does without.
#pragma once

#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master {

// The export `name` of the loaded module at `driverPath` (its full path, as the
// library's DllVersion gives it), or null when the module is not loaded or lacks it.
// Nothing is loaded and no reference is kept: the pointer is good while the library
// keeps the driver loaded.
void* FindDriverExport(const std::string& driverPath, const char* name);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
