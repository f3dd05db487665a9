// POSIX equivalents of the Win32 module calls, on dlopen and friends.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/text_conversion.h"

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

namespace {

bool IsBareName(const std::string& name) {
    return name.find('/') == std::string::npos;
}

bool EndsWithDll(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return suffix == ".dll";
}

std::string ExecutableDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folder of the module this code is linked into: libtavikcan.so, or the host
// executable when the library is linked statically. Found from one of its own objects,
// not through the loader's idea of the caller: a sanitizer runtime that intercepts
// dlopen makes itself the caller, and the library's own RUNPATH is then not searched.
std::string ThisModuleDirectory() {
    static const char anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char* resolved = ::realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string path(resolved);
    std::free(resolved);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The paths to try for a name, in order: a bare name beside the executable first,
// then beside this library (an installed tree keeps the drivers beside libtavikcan,
// the programs in bin/), then through the loader's search; a bare "X.dll" also as
// "libX.so".
std::vector<std::string> Candidates(const std::string& name) {
    std::vector<std::string> names{name};
    if (IsBareName(name) && EndsWithDll(name)) {
        names.push_back("lib" + name.substr(0, name.size() - 4) + ".so");
    }
    std::vector<std::string> folders;
    if (IsBareName(name)) {
        for (std::string folder : {ExecutableDirectory(), ThisModuleDirectory()}) {
            if (!folder.empty() &&
                std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(std::move(folder));
            }
        }
    }
    std::vector<std::string> paths;
    for (const auto& candidate : names) {
        for (const auto& folder : folders) {
            if (IsRegularFile(folder + "/" + candidate)) {
                paths.push_back(folder + "/" + candidate);
            }
        }
        paths.push_back(candidate);
    }
    return paths;
}

// Tries every candidate path in order. On failure `reason` gets the loader's messages:
// those of candidates that exist as files when there are any (a library that is there
// but cannot be loaded says more than the names that are not there), else all of them.
ModuleHandle Open(const char16_t* fileName, int extraFlags, std::string* reason) {
    if (fileName == nullptr || *fileName == u'\0') {
        if (reason != nullptr) {
            *reason = "no file name given";
        }
        return nullptr;
    }
    const std::string name = Utf16ToUtf8(fileName);
    std::vector<std::string> existing;
    std::vector<std::string> missing;
    for (const auto& path : Candidates(name)) {
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags)) {
            return handle;
        }
        const char* error = ::dlerror();
        const std::string text = error != nullptr ? error : path + ": cannot be loaded";
        // A bare name goes through the loader's search, never the working folder.
        auto& list = !IsBareName(path) && IsRegularFile(path) ? existing : missing;
        bool seen = false;
        for (const auto& other : list) {
            seen = seen || other == text;
        }
        if (!seen) {
            list.push_back(text);
        }
    }
    if (reason != nullptr) {
        const auto& list = existing.empty() ? missing : existing;
        reason->clear();
        for (const auto& text : list) {
            *reason += (reason->empty() ? "" : "; ") + text;
        }
    }
    return nullptr;
}

}  // namespace

ModuleHandle LoadLibraryW(const char16_t* fileName, std::string* reason) {
    std::string why;
    ModuleHandle handle = Open(fileName, 0, &why);
    if (handle == nullptr && reason != nullptr) {
        *reason = std::move(why);
    }
    return handle;
}

ModuleHandle GetModuleHandleW(const char16_t* fileName) {
    // RTLD_NOLOAD finds a loaded module without loading it, but still counts a
    // reference; give that back, as GetModuleHandleW takes none.
    ModuleHandle handle = Open(fileName, RTLD_NOLOAD, nullptr);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle;
}

std::string GetModuleFileName(ModuleHandle module) {
    if (module == nullptr) {
        return {};
    }
    struct link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {};
    }
    std::string path = map->l_name != nullptr ? map->l_name : "";
    if (path.empty()) {
        // The main program has no name in its link map.
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                          : std::string();
    }
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    return path;
}

unsigned long GetModuleFileNameW(ModuleHandle module, char16_t* buffer, unsigned long size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::u16string path = Utf8ToUtf16(GetModuleFileName(module));
    if (path.empty()) {
        buffer[0] = u'\0';
        return 0;
    }
    const unsigned long copied =
        path.size() < size ? static_cast<unsigned long>(path.size()) : size - 1;
    path.copy(buffer, copied);
    buffer[copied] = u'\0';
    return path.size() < size ? copied : size;
}

void* GetProcAddress(ModuleHandle module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        return nullptr;
    }
    return ::dlsym(module, procName);
}

bool FreeLibrary(ModuleHandle module) {
    return module != nullptr && ::dlclose(module) == 0;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
