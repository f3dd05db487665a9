// The master library's names in the tool's namespace: the tool is its front end, and its
// commands call it unqualified, as they did when the logic was the tool's own.
#pragma once

namespace Tavik::Metrology::Can::TavikCan::Master {}

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Master;
namespace master = Tavik::Metrology::Can::TavikCan::Master;

}  // namespace tavikcan::tool
