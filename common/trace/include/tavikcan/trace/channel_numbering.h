// Interface names and channel numbers between the formats: a candump log names its
// interfaces ("can0", "vcan1"), Vector ASC and PEAK TRC number their channels from 1.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tavikcan::trace {

// The channel number a frame's channel gets, the same for the same name. A number
// ("2") stays itself; a name ending in a number N ("can0", "vcan1") gets N + 1, as
// python-can and asc2log count; anything else, or a name whose number another name has
// taken, gets the lowest number still free.
class ChannelNumbering {
  public:
    std::uint32_t NumberOf(const std::string& channel);

  private:
    std::map<std::string, std::uint32_t> numbers_;
    std::set<std::uint32_t> taken_;
};

// The number of a channel that is a decimal number 1..UINT32_MAX ("1"); 0 otherwise.
std::uint32_t ChannelNumberText(const std::string& channel);

// The interface name of a channel for a candump log: a channel number N becomes
// "can<N-1>"; a name stays itself; "" becomes "can0".
std::string InterfaceName(const std::string& channel);

}  // namespace tavikcan::trace
