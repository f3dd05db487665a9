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

namespace {
// The system's text for a failed load of `fileName`, without its line break, naming
// the file as dlerror() does: "%1" in the text is the file, else it goes in front.
std::string SystemMessage(DWORD error, const std::string& fileName) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "cannot be loaded";
    }
    if (const auto insert = text.find("%1"); insert != std::string::npos) {
        text.replace(insert, 2, fileName);
    } else {
        text = fileName + ": " + text;
    }
    return text + " (error " + std::to_string(error) + ")";
}
}  // namespace

ModuleHandle LoadLibraryW(const char16_t* fileName, std::string* reason) {
    if (fileName == nullptr || *fileName == u'\0') {
        if (reason != nullptr) {
            *reason = "no file name given";
        }
        return nullptr;
    }
    auto* module = reinterpret_cast<ModuleHandle>(::LoadLibraryW(Wide(fileName)));
    if (module == nullptr && reason != nullptr) {
        *reason = SystemMessage(::GetLastError(), Utf16ToUtf8(fileName));
    }
    return module;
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
