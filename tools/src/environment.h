// The environment variables the open driver reads (a wrapper per platform).
#pragma once

#include <optional>
#include <string>

namespace tavikcan::tool {

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
bool HasEnvironment(const std::string& name);
// The value, or none when the variable is unset or empty.
std::optional<std::string> GetEnvironment(const std::string& name);

}  // namespace tavikcan::tool
