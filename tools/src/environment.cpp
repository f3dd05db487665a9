/*
 * Wraps the platform's environment calls so that an empty variable reads as an unset one
 * everywhere.
 */
#include "environment.h"

#include <cstdlib>

namespace tavikcan::tool {

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
    // On Windows an empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

bool HasEnvironment(const std::string& name) {
    return GetEnvironment(name).has_value();
}

std::optional<std::string> GetEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // Copied, because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
}

}  // namespace tavikcan::tool
