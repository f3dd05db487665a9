#pragma once

// Turns the sections of an EDS or DCF file into its objects, skipping (with a warning)
// what cannot be used.

#include "ini_reader.h"
#include "tavikcan/eds/eds_file.h"

namespace tavikcan::eds {

// Fills file.device_info and file.objects from `document`; warnings go to file.warnings.
// Returns the number of object sections the document has, used or not.
std::size_t BuildModel(const IniDocument& document, EdsFile& file);

}  // namespace tavikcan::eds
