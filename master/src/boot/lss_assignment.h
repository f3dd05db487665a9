// The node ids of the slaves the network file has assigned by LSS (`lss: true`), given
// before their boot: each slave, found by its identity, is switched to configuration
// state, given its node id and switched back to waiting, one after another (LSS is one
// conversation for the whole bus). An unconfigured slave takes the id at once and boots;
// one that had an id takes the new one with the reset communication of its boot.
//
// Threading: runs on the calling thread, through `link` alone; `progress` runs there with
// no lock held.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tavikcan/master/frame_link.h"
#include "tavikcan/master/network_description.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// Why each slave that could not be assigned was not, by its index in `network.slaves`.
std::map<std::size_t, std::string> AssignByLss(FrameLink& link, const NetworkDescription& network,
                                               const std::function<void(std::size_t)>& progress);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
