#include "driver/driver_exports.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Tavik::Metrology::Can::TavikCan::Master {

void* FindDriverExport(const std::string& driverPath, const char* name) {
    if (driverPath.empty()) {
        return nullptr;
    }
#ifdef _WIN32
    const int length = MultiByteToWideChar(CP_UTF8, 0, driverPath.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, driverPath.c_str(), -1, wide.data(), length);
    HMODULE module = GetModuleHandleW(wide.c_str());
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
#else
    // RTLD_NOLOAD finds the module the library loaded without loading anything; the
    // reference it counts is given back at once (the library holds its own).
    void* module = dlopen(driverPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    dlclose(module);
    return symbol;
#endif
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
