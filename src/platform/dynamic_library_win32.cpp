// Win32 module calls: thin wrappers; char16_t and wchar_t are both UTF-16 here.
#include <windows.h>
// <windows.h> maps GetModuleFileName to GetModuleFileNameW; our own function of that
// name (UTF-8, any length) must keep its name.
#undef GetModuleFileName

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/text_conversion.h"

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {
const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
}  // namespace

ModuleHandle LoadLibraryW(const char16_t* fileName) {
    if (fileName == nullptr || *fileName == u'\0') {
        return nullptr;
    }
    return reinterpret_cast<ModuleHandle>(::LoadLibraryW(Wide(fileName)));
}

ModuleHandle GetModuleHandleW(const char16_t* fileName) {
    if (fileName == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<ModuleHandle>(::GetModuleHandleW(Wide(fileName)));
}

unsigned long GetModuleFileNameW(ModuleHandle module, char16_t* buffer, unsigned long size) {
    return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module),
                                reinterpret_cast<wchar_t*>(buffer), size);
}

std::string GetModuleFileName(ModuleHandle module) {
    std::vector<char16_t> buffer(512);
    for (;;) {
        const unsigned long length =
            GetModuleFileNameW(module, buffer.data(), static_cast<unsigned long>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return Utf16ToUtf8(std::u16string_view(buffer.data(), length));
        }
        if (buffer.size() >= 32768) {  // the longest path Windows can name
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void* GetProcAddress(ModuleHandle module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), procName));
}

bool FreeLibrary(ModuleHandle module) {
    return module != nullptr && ::FreeLibrary(reinterpret_cast<HMODULE>(module)) != 0;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
