// Setting the environment variables the open driver reads (a wrapper per platform).
#pragma once

#include <string>

namespace tavikcan::tool {

void SetEnvironment(const std::string& name, const std::string& value);
bool HasEnvironment(const std::string& name);

}  // namespace tavikcan::tool
