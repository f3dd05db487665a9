// Names of threads, as the platform knows them. A name set here is kept in full for
// comparisons even where the operating system shortens it (Linux: 15 bytes).
#pragma once

#include <string>
#include <string_view>

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

void SetCurrentThreadName(std::string_view name);
/// The calling thread's name; empty when it has none.
std::string GetCurrentThreadName();
/// Whether the calling thread's name is `name`, without building a string. A name
/// given by other means than SetCurrentThreadName is read from the system once per
/// thread and remembered.
bool CurrentThreadNameIs(std::string_view name);

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
