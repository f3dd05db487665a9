/// \file
/// The EDS/DCF model the master library's API takes and gives: the project's one EDS
/// reader and writer (tavikcan/eds/, CiA 306), installed with the master component rather
/// than wrapped, so that a host reads, edits and writes the same files the tool does
/// (eds::ReadEdsFile, eds::WriteEdsFile, eds::EdsFile). Reading raises eds::EdsError.
#pragma once

#include "tavikcan/eds/eds_file.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace eds = ::tavikcan::eds;

}  // namespace Tavik::Metrology::Can::TavikCan::Master
